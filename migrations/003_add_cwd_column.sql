-- The session's working directory.
ALTER TABLE agent_sessions ADD COLUMN cwd TEXT;
CREATE INDEX IF NOT EXISTS agent_sessions_cwd_idx ON agent_sessions(cwd);
