-- Hash of the transcript for the upload's deduplication.
ALTER TABLE agent_sessions ADD COLUMN file_hash TEXT;
CREATE INDEX IF NOT EXISTS agent_sessions_file_hash_idx ON agent_sessions(file_hash);
