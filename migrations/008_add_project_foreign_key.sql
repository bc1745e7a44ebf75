-- project_id exists since the first version; SQLite cannot add a foreign key to an existing
-- table, so the link stays unchecked and only gets an index.
CREATE INDEX IF NOT EXISTS agent_sessions_project_id_idx ON agent_sessions(project_id);
