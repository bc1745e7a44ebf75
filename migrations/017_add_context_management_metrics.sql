-- Token and context-window metrics.
ALTER TABLE session_metrics ADD COLUMN total_input_tokens INTEGER;
ALTER TABLE session_metrics ADD COLUMN total_output_tokens INTEGER;
ALTER TABLE session_metrics ADD COLUMN total_cache_created INTEGER;
ALTER TABLE session_metrics ADD COLUMN total_cache_read INTEGER;
ALTER TABLE session_metrics ADD COLUMN peak_context_tokens INTEGER;
ALTER TABLE session_metrics ADD COLUMN context_window_size INTEGER;
ALTER TABLE session_metrics ADD COLUMN context_utilization_percent REAL;
ALTER TABLE session_metrics ADD COLUMN compact_event_count INTEGER;
ALTER TABLE session_metrics ADD COLUMN compact_event_steps TEXT;
ALTER TABLE session_metrics ADD COLUMN messages_until_first_compact INTEGER;
ALTER TABLE session_metrics ADD COLUMN avg_tokens_per_message REAL;
ALTER TABLE session_metrics ADD COLUMN context_improvement_tips TEXT;
ALTER TABLE session_metrics ADD COLUMN per_message_tokens TEXT;
