/*
 * Builds the JSON bodies and reads the replies for the session uploads. Stored columns pass
 * through small converters that turn times, comma lists, line lists and embedded JSON text into
 * JSON values, with an absent column becoming null. The object builders then place these under the
 * names sent to the server. The remaining helpers check settings, make headers, serialise a body
 * and word a failed status. Nothing here keeps state between calls.
 */
#include "upload_queue/upload/payload.h"

#include <fmt/format.h>

#include "platform/json_read.h"
#include "platform/time_format.h"
#include "platform/utf8_text.h"

namespace sessalink::upload {
namespace {

using nlohmann::json;

std::string trim_unicode(std::string_view text) { return std::string(platform::trim_unicode_white_space(text)); }

template <typename T>
json optional_value(const std::optional<T>& value) {
    // An absent value still gives a null, so the key stays in the body. The parentheses matter
    // when T is itself json, because brace initialisation can wrap the value in a one-element
    // array.
    return value ? json(*value) : json(nullptr);
}

// Truth values are stored as integers: 0 gives false, any other number gives true, and absent
// gives null rather than false.
json optional_truth(const std::optional<std::int64_t>& value) { return value ? json(*value != 0) : json(nullptr); }

json optional_list(const std::optional<std::vector<std::string>>& list) { return optional_value(list); }

// Absent milliseconds become null, while a time that cannot be represented becomes an empty
// string.
json optional_time(const std::optional<std::int64_t>& millis) { return optional_value(millis_to_rfc3339(millis)); }

}  // namespace

std::optional<std::string> millis_to_rfc3339(std::optional<std::int64_t> millis) {
    if (!millis) return std::nullopt;
    auto time = platform::from_epoch_millis(*millis);
    return time ? platform::format_service_time(*time) : std::string();
}

// The emptiness test runs before trimming, so a piece of only spaces survives as an empty string:
// "a,, b" gives ["a", "b"], but "a, ,b" gives ["a", "", "b"]. Present but empty text gives an
// empty list, not an absent one.
std::optional<std::vector<std::string>> split_comma_list(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::vector<std::string> pieces;
    std::string_view rest = *text;
    for (;;) {
        const auto comma = rest.find(',');
        // When no comma is left, `comma` is npos and substr takes the whole rest, so the last
        // piece is handled before the loop ends.
        const auto piece = rest.substr(0, comma);
        if (!piece.empty()) pieces.push_back(trim_unicode(piece));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return pieces;
}

// Here trimming comes before the emptiness test, unlike in split_comma_list, so "a\r\n  \nb" gives
// ["a", "b"]. Trimming also removes the carriage return of a CRLF ending.
std::optional<std::vector<std::string>> split_lines(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::vector<std::string> lines;
    std::string_view rest = *text;
    for (;;) {
        const auto end = rest.find('\n');
        auto line = trim_unicode(rest.substr(0, end));
        if (!line.empty()) lines.push_back(std::move(line));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::vector<std::string>> parse_tip_list(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (auto value = parse_json_text(text); value && value->is_array()) {
        std::vector<std::string> tips;
        for (const auto& element : *value) {
            // One element that is not a string rejects the whole array, and the original text is
            // split into lines instead: ["a", 1] on one line comes back as a single tip holding
            // that very text. An empty array gives an empty list.
            if (!element.is_string()) return split_lines(text);
            tips.push_back(element.get<std::string>());
        }
        return tips;
    }
    return split_lines(text);
}

// The list is all or nothing: [3, 7] gives both numbers, while [3, 7.5] gives an absent list
// rather than a partial one.
std::optional<std::vector<std::int64_t>> parse_json_int_list(const std::optional<std::string>& text) {
    auto value = parse_json_text(text);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::int64_t> numbers;
    for (const auto& element : *value) {
        // nlohmann counts unsigned numbers as integers too. One above INT64_MAX would change its
        // value when read as int64, so it is refused: 9223372036854775807 passes and
        // 9223372036854775808 does not.
        if (element.is_number_integer() && !(element.is_number_unsigned() && element.get<std::uint64_t>() > INT64_MAX))
            numbers.push_back(element.get<std::int64_t>());
        else return std::nullopt;
    }
    return numbers;
}

// A parse failure is folded into absence, so callers cannot tell bad text from a missing column;
// both end up as null in a body.
std::optional<json> parse_json_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto value = platform::json::parse(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// Every member set before the `with_context` test is present in both forms, as null when the
// column is absent. A new member belongs above that test only if the metrics-only upload should
// send it too.
json metrics_object(const database::SessionMetricsRecord& m, bool with_context) {
    json o = json::object();
    o["sessionId"] = m.session_id;
    o["provider"] = m.provider;
    o["responseLatencyMs"] = optional_value(m.response_latency_ms);
    o["taskCompletionTimeMs"] = optional_value(m.task_completion_time_ms);
    o["performanceTotalResponses"] = optional_value(m.performance_total_responses);
    o["readWriteRatio"] = optional_value(m.read_write_ratio);
    o["inputClarityScore"] = optional_value(m.input_clarity_score);
    o["readOperations"] = optional_value(m.read_operations);
    o["writeOperations"] = optional_value(m.write_operations);
    o["totalUserMessages"] = optional_value(m.total_user_messages);
    o["errorCount"] = optional_value(m.error_count);
    o["errorTypes"] = optional_list(split_comma_list(m.error_types));
    o["lastErrorMessage"] = optional_value(m.last_error_message);
    o["recoveryAttempts"] = optional_value(m.recovery_attempts);
    o["fatalErrors"] = optional_value(m.fatal_errors);
    o["interruptionRate"] = optional_value(m.interruption_rate);
    o["sessionLengthMinutes"] = optional_value(m.session_length_minutes);
    o["totalInterruptions"] = optional_value(m.total_interruptions);
    o["engagementTotalResponses"] = optional_value(m.engagement_total_responses);
    o["taskSuccessRate"] = optional_value(m.task_success_rate);
    o["iterationCount"] = optional_value(m.iteration_count);
    o["processQualityScore"] = optional_value(m.process_quality_score);
    // Sent as true, false or null, not as the stored integer.
    o["usedPlanMode"] = optional_truth(m.used_plan_mode);
    o["usedTodoTracking"] = optional_truth(m.used_todo_tracking);
    o["overTopAffirmations"] = optional_value(m.over_top_affirmations);
    o["successfulOperations"] = optional_value(m.successful_operations);
    o["totalOperations"] = optional_value(m.total_operations);
    o["exitPlanModeCount"] = optional_value(m.exit_plan_mode_count);
    o["todoWriteCount"] = optional_value(m.todo_write_count);
    o["overTopAffirmationsPhrases"] = optional_list(split_comma_list(m.over_top_affirmations_phrases));
    // The page stores these tips one a line; a comma inside a tip belongs to it.
    o["improvementTips"] = optional_list(split_lines(m.improvement_tips));
    o["gitTotalFilesChanged"] = optional_value(m.git_total_files_changed);
    o["gitLinesAdded"] = optional_value(m.git_lines_added);
    o["gitLinesRemoved"] = optional_value(m.git_lines_removed);
    o["gitLinesModified"] = optional_value(m.git_lines_modified);
    o["gitNetLinesChanged"] = optional_value(m.git_net_lines_changed);
    o["gitLinesReadPerLineChanged"] = optional_value(m.git_lines_read_per_line_changed);
    o["gitReadsPerFileChanged"] = optional_value(m.git_reads_per_file_changed);
    o["gitLinesChangedPerMinute"] = optional_value(m.git_lines_changed_per_minute);
    o["gitLinesChangedPerToolUse"] = optional_value(m.git_lines_changed_per_tool_use);
    o["totalLinesRead"] = optional_value(m.total_lines_read);
    // The stored text is parsed and embedded as a JSON value, so it is not sent as a quoted
    // string. Text that does not parse goes out as null.
    o["customMetrics"] = optional_value(parse_json_text(m.custom_metrics));
    // Returning here leaves the token and context keys out altogether, which differs from sending
    // them as null.
    if (!with_context) return o;
    o["totalInputTokens"] = optional_value(m.total_input_tokens);
    o["totalOutputTokens"] = optional_value(m.total_output_tokens);
    o["totalCacheCreated"] = optional_value(m.total_cache_created);
    o["totalCacheRead"] = optional_value(m.total_cache_read);
    o["contextLength"] = optional_value(m.context_length);
    o["contextWindowSize"] = optional_value(m.context_window_size);
    o["contextUtilizationPercent"] = optional_value(m.context_utilization_percent);
    o["compactEventCount"] = optional_value(m.compact_event_count);
    o["compactEventSteps"] = optional_value(parse_json_int_list(m.compact_event_steps));
    o["avgTokensPerMessage"] = optional_value(m.avg_tokens_per_message);
    o["messagesUntilFirstCompact"] = optional_value(m.messages_until_first_compact);
    // Stored as the text of a JSON array of tips.
    o["contextImprovementTips"] = optional_list(parse_tip_list(m.context_improvement_tips));
    return o;
}

// `body` must be a JSON object or null, since indexing another kind by name throws. Members
// already there under these names are overwritten. Project name, file size and project metadata
// differ between the uploads, so callers add them.
void add_session_members(json& body, const database::SessionDetails& row, const std::optional<std::string>& rating) {
    body["provider"] = row.provider;
    body["sessionId"] = row.session_id;
    body["fileName"] = row.file_name;
    body["sessionStartTime"] = optional_time(row.session_start_time);
    body["sessionEndTime"] = optional_time(row.session_end_time);
    body["durationMs"] = optional_value(row.duration_ms);
    body["processingStatus"] = row.processing_status;
    body["queuedAt"] = optional_time(row.queued_at);
    body["processedAt"] = optional_time(row.processed_at);
    body["coreMetricsStatus"] = row.core_metrics_status;
    body["coreMetricsProcessedAt"] = optional_time(row.core_metrics_processed_at);
    body["assessmentStatus"] = row.assessment_status;
    body["assessmentCompletedAt"] = optional_time(row.assessment_completed_at);
    // Null here means that no rating is stored; callers stop on a failed rating read before
    // getting this far.
    body["assessmentRating"] = optional_value(rating);
    body["aiModelSummary"] = optional_value(row.ai_model_summary);
    body["aiModelQualityScore"] = optional_value(row.ai_model_quality_score);
    body["aiModelMetadata"] = optional_value(parse_json_text(row.ai_model_metadata));
    body["aiModelPhaseAnalysis"] = optional_value(parse_json_text(row.ai_model_phase_analysis));
}

json project_metadata_object(const ProjectMetadata& metadata) {
    // Each inner pair starts with a string, which makes nlohmann build an object rather than an
    // array. The project's name is not included, as callers send it as "projectName".
    return json{{"gitRemoteUrl", optional_value(metadata.git_remote_url)},
                {"cwd", metadata.cwd},
                {"detectedProjectType", metadata.project_type}};
}

std::string reply_text(const platform::HttpResponse& response) {
    if (response.body_error) return "Unknown error";
    // The body comes from the server and may hold any bytes, so it is made valid UTF-8 before it
    // enters an error message.
    return platform::to_valid_utf8(response.body);
}

std::string status_failure(std::string_view request, const platform::HttpResponse& response) {
    // Redirects are not followed (the API key would go along): the address lets the user correct the server's.
    if (response.redirect_url)
        return fmt::format("{} with status {} {} (redirected to {}): {}", request, response.status, response.reason,
                           *response.redirect_url, reply_text(response));
    // For example, "Upload v2 failed" with a 404 reply reads "Upload v2 failed with status 404 Not
    // Found: " and then the body.
    return fmt::format("{} with status {} {}: {}", request, response.status, response.reason, reply_text(response));
}

// Redirects such as 302 count as failures here, which is how they reach the redirect wording in
// status_failure.
bool is_success(const platform::HttpResponse& response) { return response.status >= 200 && response.status <= 299; }

// Uploads call this first, because they dereference both settings afterwards. With both missing,
// only the API key is reported.
Status check_upload_settings(const SessalinkConfig& config) {
    if (!config.apiKey) return fail("No API key configured");
    if (!config.serverUrl) return fail("No server URL configured");
    return {};
}

std::vector<std::pair<std::string, std::string>> json_headers(const SessalinkConfig& config) {
    return {{"Authorization", "Bearer " + config.apiKey.value_or("")}, {"Content-Type", "application/json"}};
}

std::string compact(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace sessalink::upload
