/*
 * Declares the two records an upload is built from and the lookups that fetch them by session id.
 * An optional member stands for a column that may be null, so "not known" stays apart from zero or
 * an empty text, while a plain member needs a value in its column. The numeric type of a member
 * matters too, since it decides which stored values can be read into it. Both lookups wrap an
 * optional in a result: callers check first for an error, then for a row.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace sessalink::database {

// A session's row as the upload sends it.
struct SessionDetails {
    std::string session_id;
    std::string provider;
    std::string project_name;
    std::string file_name;
    std::string file_path;
    int64_t file_size = 0;
    // Start and end are milliseconds since the Unix epoch, taken from the first and last
    // timestamps of the transcript; null when none was found.
    std::optional<int64_t> session_start_time;
    std::optional<int64_t> session_end_time;
    // Milliseconds between start and end, null unless both are known.
    std::optional<int64_t> duration_ms;
    // Set to 'pending' when the session is inserted and again at each update.
    std::string processing_status;
    std::optional<int64_t> queued_at;
    std::optional<int64_t> processed_at;
    // Never null here: the query gives 'pending' for a null column.
    std::string core_metrics_status;
    std::optional<int64_t> core_metrics_processed_at;
    std::string assessment_status;
    std::optional<int64_t> assessment_completed_at;
    std::optional<std::string> ai_model_summary;
    std::optional<int64_t> ai_model_quality_score;
    std::optional<std::string> ai_model_metadata;
    std::optional<std::string> ai_model_phase_analysis;
    std::optional<std::string> git_branch;
    // Once stored, this stays the same through later updates, while the latest commit hash follows
    // them.
    std::optional<std::string> first_commit_hash;
    std::optional<std::string> latest_commit_hash;
    // Compares every member; two empty optionals are equal, but an empty one differs from one
    // holding 0 or an empty text.
    bool operator==(const SessionDetails&) const = default;
};

// A session's newest metrics row as the upload sends it.
struct SessionMetricsRecord {
    std::string session_id;
    std::string provider;
    // Measures that can hold a fraction are doubles and counts are 64-bit integers. Changing a
    // member's type changes which stored rows can be read at all.
    std::optional<double> response_latency_ms;
    std::optional<double> task_completion_time_ms;
    std::optional<int64_t> performance_total_responses;
    std::optional<double> read_write_ratio;
    std::optional<double> input_clarity_score;
    std::optional<int64_t> read_operations;
    std::optional<int64_t> write_operations;
    std::optional<int64_t> total_user_messages;
    std::optional<int64_t> error_count;
    std::optional<std::string> error_types;
    std::optional<std::string> last_error_message;
    std::optional<int64_t> recovery_attempts;
    std::optional<int64_t> fatal_errors;
    std::optional<double> interruption_rate;
    std::optional<double> session_length_minutes;
    std::optional<int64_t> total_interruptions;
    std::optional<int64_t> engagement_total_responses;
    std::optional<double> task_success_rate;
    std::optional<int64_t> iteration_count;
    std::optional<double> process_quality_score;
    // Held as an integer as the column stores it, not as a bool, with null kept apart from 0.
    std::optional<int64_t> used_plan_mode;
    std::optional<int64_t> used_todo_tracking;
    std::optional<int64_t> over_top_affirmations;
    std::optional<int64_t> successful_operations;
    std::optional<int64_t> total_operations;
    std::optional<int64_t> exit_plan_mode_count;
    std::optional<int64_t> todo_write_count;
    std::optional<std::string> over_top_affirmations_phrases;
    std::optional<std::string> improvement_tips;
    std::optional<std::string> custom_metrics;
    std::optional<int64_t> git_total_files_changed;
    std::optional<int64_t> git_lines_added;
    std::optional<int64_t> git_lines_removed;
    std::optional<int64_t> git_lines_modified;
    std::optional<int64_t> git_net_lines_changed;
    std::optional<double> git_lines_read_per_line_changed;
    std::optional<double> git_reads_per_file_changed;
    std::optional<double> git_lines_changed_per_minute;
    std::optional<double> git_lines_changed_per_tool_use;
    std::optional<int64_t> total_lines_read;
    std::optional<int64_t> total_input_tokens;
    std::optional<int64_t> total_output_tokens;
    std::optional<int64_t> total_cache_created;
    std::optional<int64_t> total_cache_read;
    std::optional<int64_t> context_length;
    std::optional<int64_t> context_window_size;
    std::optional<double> context_utilization_percent;
    std::optional<int64_t> compact_event_count;
    std::optional<std::string> compact_event_steps;
    std::optional<int64_t> messages_until_first_compact;
    std::optional<double> avg_tokens_per_message;
    std::optional<std::string> context_improvement_tips;
    // Compares every member. The doubles compare exactly, with no tolerance, and a NaN would make
    // a record unequal even to its own copy.
    bool operator==(const SessionMetricsRecord&) const = default;
};

// The session's row, or none when there is none; fails when the query fails or the row cannot be
// read.
Result<std::optional<SessionDetails>> get_session_details(std::string_view session_id);

// The session's newest metrics row, or none. Only a missing connection or a busy database, which
// may pass, is an error: a row that cannot be read (a fraction in an integer column) is no metrics.
Result<std::optional<SessionMetricsRecord>> get_latest_metrics(std::string_view session_id);

}  // namespace sessalink::database
