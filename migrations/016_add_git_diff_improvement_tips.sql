-- Tips of the git category.
ALTER TABLE session_metrics ADD COLUMN git_diff_improvement_tips TEXT;
