-- The context length replaces the peak; existing peaks carry over.
ALTER TABLE session_metrics ADD COLUMN context_length INTEGER;
UPDATE session_metrics SET context_length = peak_context_tokens
WHERE peak_context_tokens IS NOT NULL;
