-- Why an upload gave up; NULL while none did.
ALTER TABLE agent_sessions ADD COLUMN sync_failed_reason TEXT;
