-- JSON of the AI phase analysis.
ALTER TABLE agent_sessions ADD COLUMN ai_model_phase_analysis TEXT;
