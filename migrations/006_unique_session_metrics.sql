-- Keep the row with the greatest id of each session id, then make session ids unique.
DELETE FROM session_metrics
WHERE EXISTS (
    SELECT 1 FROM session_metrics AS newer
    WHERE newer.session_id = session_metrics.session_id AND newer.id > session_metrics.id
);
CREATE UNIQUE INDEX IF NOT EXISTS session_metrics_session_id_unique ON session_metrics(session_id);
