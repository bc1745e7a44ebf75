ALTER TABLE session_metrics DROP COLUMN peak_context_tokens;
