-- Tips per metric category; the old tips belong to the quality category.
ALTER TABLE session_metrics ADD COLUMN usage_improvement_tips TEXT;
ALTER TABLE session_metrics ADD COLUMN error_improvement_tips TEXT;
ALTER TABLE session_metrics ADD COLUMN engagement_improvement_tips TEXT;
ALTER TABLE session_metrics ADD COLUMN quality_improvement_tips TEXT;
ALTER TABLE session_metrics ADD COLUMN performance_improvement_tips TEXT;
UPDATE session_metrics SET quality_improvement_tips = improvement_tips
WHERE improvement_tips IS NOT NULL;
