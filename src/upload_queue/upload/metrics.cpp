/*
 * Sends a session's details and then its newest metrics to the server, without the transcript. The
 * settings and session id are checked first, the database row, project and rating are gathered
 * next, and only then does the first request go out. The metrics row is read after that request
 * succeeds and travels in a second one. Both requests share one POST helper, and the first failure
 * ends the run with its message.
 */
#include "upload_queue/upload/metrics.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/ratings.h"
#include "logs/logging.h"
#include "upload_queue/queue_log.h"
#include "upload_queue/upload/payload.h"

namespace sessalink::upload {
namespace {

using nlohmann::json;

// `compact` replaces invalid UTF-8 in the body, so odd text in a session does not make serialising
// throw. The result only tells whether a reply came; callers must still test its status.
Result<platform::HttpResponse> post_json(std::string url, std::string_view api_key, const json& body,
                                         const UploadTimings& timings) {
    return platform::http_send({
        .method = "POST",
        .url = std::move(url),
        .headers = {{"Authorization", "Bearer " + std::string(api_key)}, {"Content-Type", "application/json"}},
        .body = compact(body),
        .connect_timeout = timings.connect_timeout,
        .total_timeout = timings.upload_timeout,
    });
}

// The project name and metadata the item's working folder gives, logged as the upload goes.
std::pair<std::string, std::optional<ProjectMetadata>> detect_project(const UploadQueueItem& item) {
    // Without a working folder, or when extraction fails, the item's own project name is used and
    // no metadata is returned, so detection never fails the upload.
    if (!item.cwd) return {item.project_name, std::nullopt};
    upload_queue_log("INFO", fmt::format("📁 Extracting project metadata from CWD: {}", *item.cwd));
    auto metadata = extract_project_metadata(*item.cwd);
    if (!metadata) {
        upload_queue_log("WARN",
                         fmt::format("⚠ Could not extract project metadata: {} - using folder name", metadata.error()));
        return {item.project_name, std::nullopt};
    }
    upload_queue_log("INFO", fmt::format("✓ Extracted project: {} (type: {}, git: {}) - will embed in payload",
                                         metadata->project_name, metadata->project_type,
                                         metadata->git_remote_url.value_or("none")));
    // The name is copied out before the metadata is moved into the result, because the caller
    // needs both.
    std::string name = metadata->project_name;
    return {std::move(name), std::move(*metadata)};
}

}  // namespace

Status upload_session_metadata(const SessalinkConfig& config, const UploadQueueItem& item, const UploadTimings& timings) {
    // Passing this check is what makes the later dereferences of `serverUrl` and `apiKey` valid.
    if (auto settings = check_upload_settings(config); !settings) return settings;
    if (!item.session_id) return fail("Session ID required for metrics-only sync");
    const std::string& session_id = *item.session_id;

    auto row = database::get_session_details(session_id);
    if (!row) return fail("Failed to get session data: " + row.error());
    // Two layers are tested: the outer one for a failed read, the inner one for a session with no
    // row.
    if (!*row) return fail(fmt::format("Session {} not found in database", session_id));
    auto [project_name, project] = detect_project(item);
    // A rating or metrics row that cannot be read must not go out as "none".
    auto rating = database::query_session_rating(session_id);
    if (!rating) return fail("Failed to get session rating: " + rating.error());

    json body = json::object();
    add_session_members(body, **row, *rating);
    body["projectName"] = project_name;
    // The size comes from the database row, not from the queue item.
    body["fileSize"] = (*row)->file_size;
    if (project) body["projectMetadata"] = project_metadata_object(*project);

    auto reply = post_json(*config.serverUrl + "/api/agent-sessions/upload", *config.apiKey, body, timings);
    if (!reply) return fail("Failed to upload session metadata: " + reply.error());
    if (!is_success(*reply)) return fail(status_failure("Session metadata upload failed (metrics-only mode)", *reply));
    upload_queue_log("INFO", fmt::format("✓ Uploaded session metadata for {}", session_id));

    // From here on the details are already on the server, so a failure below reports an error
    // although the first request succeeded. Running the function again sends the details again.
    auto metrics = database::get_latest_metrics(session_id);
    if (!metrics) return fail("Failed to get session metrics: " + metrics.error());
    if (!*metrics) {
        upload_queue_log("WARN", fmt::format("⚠ No metrics found for session {}", session_id));
        // A session without metrics counts as a success, since its details were uploaded.
        return {};
    }
    return upload_session_metrics(*config.serverUrl, *config.apiKey, **metrics, timings);
}

Status upload_session_metrics(std::string_view server_url, std::string_view api_key,
                              const database::SessionMetricsRecord& metrics, const UploadTimings& timings) {
    // The endpoint's body holds a list, so the single record goes out as {"metrics": [{...}]}.
    // Passing false leaves out the token and context members.
    json body = {{"metrics", json::array({metrics_object(metrics, false)})}};
    auto reply = post_json(std::string(server_url) + "/api/session-metrics/upload", api_key, body, timings);
    if (!reply) return fail("Failed to upload metrics: " + reply.error());
    if (!is_success(*reply)) return fail(status_failure("Session metrics upload failed", *reply));
    upload_queue_log("INFO", fmt::format("✓ Uploaded metrics for session {}", metrics.session_id));
    return {};
}

}  // namespace sessalink::upload
