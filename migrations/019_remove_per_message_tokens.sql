ALTER TABLE session_metrics DROP COLUMN per_message_tokens;
