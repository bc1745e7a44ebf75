#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database/session_reads.h"
#include "platform/http_client.h"
#include "platform/result.h"
#include "projects/project_metadata.h"
#include "settings/sessalink_config.h"

// Pieces shared by the transcript upload and the metrics-only upload. The bodies are nlohmann
// objects, whose members are kept in byte order of their names.
namespace sessalink::upload {

// "+00:00" with ".mmm" only when the milliseconds are not zero; an instant that cannot be shown
// gives an empty text.
std::optional<std::string> millis_to_rfc3339(std::optional<std::int64_t> millis);

// Cut at commas; pieces empty as cut are dropped, the rest trimmed of Unicode white space.
std::optional<std::vector<std::string>> split_comma_list(const std::optional<std::string>& text);
// One tip a line; blank lines dropped, each trimmed.
std::optional<std::vector<std::string>> split_lines(const std::optional<std::string>& text);
// A JSON array of texts; any other text is read as one tip a line.
std::optional<std::vector<std::string>> parse_tip_list(const std::optional<std::string>& text);
// Exactly one JSON array of integers, else absent.
std::optional<std::vector<std::int64_t>> parse_json_int_list(const std::optional<std::string>& text);
// One JSON value, else absent.
std::optional<nlohmann::json> parse_json_text(const std::optional<std::string>& text);

// The metrics object; the token and context members only when asked for.
nlohmann::json metrics_object(const database::SessionMetricsRecord& metrics, bool with_context);

// The session members both uploads send.
void add_session_members(nlohmann::json& body, const database::SessionDetails& row,
                         const std::optional<std::string>& rating);
nlohmann::json project_metadata_object(const ProjectMetadata& metadata);

// "{request} with status {code} {Reason-Phrase}: {body}" ("Unknown error" for an unreadable body); a
// redirect's status is followed by " (redirected to {location})".
std::string status_failure(std::string_view request, const platform::HttpResponse& response);

// The reply body as text; invalid UTF-8 is replaced.
std::string reply_text(const platform::HttpResponse& response);

bool is_success(const platform::HttpResponse& response);

// Checks the settings an upload needs: "No API key configured", "No server URL configured".
Status check_upload_settings(const SessalinkConfig& config);

std::vector<std::pair<std::string, std::string>> json_headers(const SessalinkConfig& config);

// Compact JSON; text that is not UTF-8 is replaced rather than failing the upload.
std::string compact(const nlohmann::json& body);

}  // namespace sessalink::upload
