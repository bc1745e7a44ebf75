/*
 * Reads one session's row and its newest metrics row from the database into plain structs. Each
 * lookup pairs a fixed SELECT with a reader function that fills the struct column by column, and
 * hands both to `read_first_row` with the session id bound to the single placeholder. The column
 * list of a SELECT and the argument list of its reader form one contract: they match by position
 * only. The two lookups differ in how they treat failure: details pass every error on, while
 * metrics turn lasting errors into "none".
 */
#include "database/session_reads.h"

#include "database/connection.h"

namespace sessalink::database {

namespace {

// The columns must stay in the order in which `read_details` takes them. A null
// `core_metrics_status` is read as 'pending' because its member is a plain string, which cannot
// hold null.
constexpr std::string_view kSelectDetails =
    "SELECT session_id, provider, project_name, file_name, file_path, file_size, session_start_time, session_end_time, "
    "duration_ms, processing_status, queued_at, processed_at, COALESCE(core_metrics_status, 'pending') AS "
    "core_metrics_status, core_metrics_processed_at, assessment_status, assessment_completed_at, ai_model_summary, "
    "ai_model_quality_score, ai_model_metadata, ai_model_phase_analysis, git_branch, first_commit_hash, "
    "latest_commit_hash "
    "FROM main.agent_sessions WHERE session_id = ?";

// `session_metrics` may hold several rows for one session, so the newest by `created_at` is taken.
// The column order is that of `read_metrics`.
constexpr std::string_view kSelectMetrics =
    "SELECT session_id, provider, response_latency_ms, task_completion_time_ms, performance_total_responses, "
    "read_write_ratio, input_clarity_score, read_operations, write_operations, total_user_messages, error_count, "
    "error_types, last_error_message, recovery_attempts, fatal_errors, interruption_rate, session_length_minutes, "
    "total_interruptions, engagement_total_responses, task_success_rate, iteration_count, process_quality_score, "
    "used_plan_mode, used_todo_tracking, over_top_affirmations, successful_operations, total_operations, "
    "exit_plan_mode_count, todo_write_count, over_top_affirmations_phrases, improvement_tips, custom_metrics, "
    "git_total_files_changed, git_lines_added, git_lines_removed, git_lines_modified, git_net_lines_changed, "
    "git_lines_read_per_line_changed, git_reads_per_file_changed, git_lines_changed_per_minute, "
    "git_lines_changed_per_tool_use, total_lines_read, total_input_tokens, total_output_tokens, total_cache_created, "
    "total_cache_read, context_length, context_window_size, context_utilization_percent, compact_event_count, "
    "compact_event_steps, messages_until_first_compact, avg_tokens_per_message, context_improvement_tips "
    "FROM main.session_metrics WHERE session_id = ? ORDER BY created_at DESC LIMIT 1";

// Fills `r` in the order of `kSelectDetails`. Two neighbours of the same type, such as the start
// and end times, can be swapped here without a compile error, so a new column goes into the SELECT
// and this list at the same place.
Status read_details(ColumnReader reader, SessionDetails& r) {
    return reader.read(r.session_id, r.provider, r.project_name, r.file_name, r.file_path, r.file_size,
                       r.session_start_time, r.session_end_time, r.duration_ms, r.processing_status, r.queued_at,
                       r.processed_at, r.core_metrics_status, r.core_metrics_processed_at, r.assessment_status,
                       r.assessment_completed_at, r.ai_model_summary, r.ai_model_quality_score, r.ai_model_metadata,
                       r.ai_model_phase_analysis, r.git_branch, r.first_commit_hash, r.latest_commit_hash);
}

// Fills `r` in the order of `kSelectMetrics`; the same rule of matching places holds as for
// `read_details`, over a much longer list with long runs of integers.
Status read_metrics(ColumnReader reader, SessionMetricsRecord& r) {
    return reader.read(r.session_id, r.provider, r.response_latency_ms, r.task_completion_time_ms,
                       r.performance_total_responses, r.read_write_ratio, r.input_clarity_score, r.read_operations,
                       r.write_operations, r.total_user_messages, r.error_count, r.error_types, r.last_error_message,
                       r.recovery_attempts, r.fatal_errors, r.interruption_rate, r.session_length_minutes,
                       r.total_interruptions, r.engagement_total_responses, r.task_success_rate, r.iteration_count,
                       r.process_quality_score, r.used_plan_mode, r.used_todo_tracking, r.over_top_affirmations,
                       r.successful_operations, r.total_operations, r.exit_plan_mode_count, r.todo_write_count,
                       r.over_top_affirmations_phrases, r.improvement_tips, r.custom_metrics, r.git_total_files_changed,
                       r.git_lines_added, r.git_lines_removed, r.git_lines_modified, r.git_net_lines_changed,
                       r.git_lines_read_per_line_changed, r.git_reads_per_file_changed, r.git_lines_changed_per_minute,
                       r.git_lines_changed_per_tool_use, r.total_lines_read, r.total_input_tokens, r.total_output_tokens,
                       r.total_cache_created, r.total_cache_read, r.context_length, r.context_window_size,
                       r.context_utilization_percent, r.compact_event_count, r.compact_event_steps,
                       r.messages_until_first_compact, r.avg_tokens_per_message, r.context_improvement_tips);
}

}  // namespace

Result<std::optional<SessionDetails>> get_session_details(std::string_view session_id) {
    return read_first_row<SessionDetails>(read_details, kSelectDetails, session_id);
}

// Tells passing errors from lasting ones, so that a caller can retry the first and go on without
// metrics after the second.
Result<std::optional<SessionMetricsRecord>> get_latest_metrics(std::string_view session_id) {
    auto metrics = read_first_row<SessionMetricsRecord>(read_metrics, kSelectMetrics, session_id);
    // An error other than no connection or a busy database would come back on a retry, so it
    // becomes an empty optional inside a successful result.
    if (!metrics && metrics.error() != kNoConnectionError && !is_busy_error(metrics.error())) {
        return std::optional<SessionMetricsRecord>();
    }
    // Either a row, a successful "none", or one of the two errors worth a retry.
    return metrics;
}

}  // namespace sessalink::database
