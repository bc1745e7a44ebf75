-- The user's ratings and survey answers about a session.
CREATE TABLE IF NOT EXISTS session_assessments (
    id TEXT PRIMARY KEY NOT NULL,
    session_id TEXT NOT NULL,
    provider TEXT NOT NULL,
    responses TEXT NOT NULL,
    survey_type TEXT,
    duration_seconds REAL,
    rating TEXT,
    completed_at INTEGER NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (unixepoch() * 1000),
    FOREIGN KEY (session_id) REFERENCES agent_sessions(session_id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS session_assessments_session_idx ON session_assessments(session_id);
CREATE INDEX IF NOT EXISTS session_assessments_provider_idx ON session_assessments(provider);
CREATE INDEX IF NOT EXISTS session_assessments_completed_at_idx ON session_assessments(completed_at);
CREATE INDEX IF NOT EXISTS session_assessments_rating_idx ON session_assessments(rating);
