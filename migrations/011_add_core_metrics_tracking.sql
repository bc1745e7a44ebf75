-- Whether the user interface has stored the session's metrics yet.
ALTER TABLE agent_sessions ADD COLUMN core_metrics_status TEXT DEFAULT 'pending';
ALTER TABLE agent_sessions ADD COLUMN core_metrics_processed_at INTEGER;
CREATE INDEX IF NOT EXISTS agent_sessions_core_metrics_idx ON agent_sessions(core_metrics_status);
