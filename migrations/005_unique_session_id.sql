-- Keep the row with the greatest id of each session id, then make session ids unique.
DELETE FROM agent_sessions
WHERE EXISTS (
    SELECT 1 FROM agent_sessions AS newer
    WHERE newer.session_id = agent_sessions.session_id AND newer.id > agent_sessions.id
);
CREATE UNIQUE INDEX IF NOT EXISTS agent_sessions_session_id_unique ON agent_sessions(session_id);
