/*
 * Uploads a session together with its transcript, sending the transcript only when the server asks
 * for it. A hash check runs first and decides whether the content is loaded, compressed and
 * encoded. Session details, metrics and rating are then read from the database and merged with the
 * queue item into one body for a single POST. Each step returns its error at once, so nothing is
 * posted unless all earlier ones succeeded. Project detection is the exception, as its failure
 * only leaves the metadata out.
 */
#include "upload_queue/upload/v2.h"

#include <fmt/format.h>

#include "database/ratings.h"
#include "database/session_reads.h"
#include "logs/logging.h"
#include "platform/base64.h"
#include "platform/json_read.h"
#include "platform/json_strict.h"
#include "upload_queue/content.h"
#include "upload_queue/queue_log.h"
#include "upload_queue/upload/payload.h"
#include "upload_queue/validation.h"

namespace sessalink::upload {
namespace {

using nlohmann::json;

// Strict about the one member it needs and indifferent to others: {"needsUpload": true, "x": 1}
// gives true, while a null, a number or the text "true" is an error. A malformed reply therefore
// never passes for "no upload needed".
Result<bool> parse_needs_upload(const std::string& body) {
    auto value = platform::json::parse(body);
    if (!value) return std::unexpected(value.error());
    if (!value->is_object())
        return fail(fmt::format("invalid type: {}, expected struct HashCheckResponse", platform::json::describe(*value)));
    const auto member = value->find("needsUpload");
    if (member == value->end()) return fail("missing field `needsUpload`");
    if (!member->is_boolean())
        return fail(fmt::format("invalid type: {}, expected a boolean", platform::json::describe(*member)));
    return member->get<bool>();
}

Result<bool> check_hash(const SessalinkConfig& config, std::string_view session_id, std::string_view file_hash,
                        const UploadTimings& timings) {
    platform::HttpRequest request{
        .url = fmt::format("{}/api/agent-sessions/check-hash?sessionId={}&fileHash={}", *config.serverUrl,
                           platform::url_encode_component(session_id), platform::url_encode_component(file_hash)),
        .headers = {{"Authorization", "Bearer " + *config.apiKey}},
        .connect_timeout = timings.connect_timeout,
        .total_timeout = timings.check_timeout,
    };
    auto reply = platform::http_send(request);
    if (!reply) return fail("Failed to check hash: " + reply.error());
    // The status is tested before `body_error`, so a failed request is reported by its status even
    // if its body could not be read.
    if (!is_success(*reply)) return fail(status_failure("Hash check failed", *reply));
    if (reply->body_error) return fail("Failed to parse hash check response: " + *reply->body_error);
    auto needs_upload = parse_needs_upload(reply->body);
    if (!needs_upload) return fail("Failed to parse hash check response: " + needs_upload.error());
    return *needs_upload;
}

Result<std::string> encoded_content(const UploadQueueItem& item) {
    std::string bytes;
    // Content carried by the item wins, and the file is then not touched at all.
    if (item.content) {
        bytes = *item.content;
    } else {
        // A historical item's path came from a scan earlier on: check it again before reading.
        std::filesystem::path path = item.file_path;
        if (item.file_hash) {
            auto validated = validate_session_file(item.file_path.native());
            if (!validated) return fail(validated.error().to_string());
            // The path that validation returns is the one read, not the path stored in the item.
            path = validated->path;
        }
        auto read = read_file_bytes(path);
        if (!read) return fail("Failed to read file: " + read.error());
        bytes = std::move(*read);
    }
    // Gzip output is binary and cannot stand in a JSON string, hence base64 on top. That adds a
    // third: 3000 compressed bytes become 4000 characters.
    auto compressed = gzip_compress(bytes);
    if (!compressed) return std::unexpected(compressed.error());
    return platform::base64_encode(*compressed);
}

// The extraction error is dropped without a log line; the caller falls back to the item's project
// name.
std::optional<ProjectMetadata> detect_project(const UploadQueueItem& item) {
    if (!item.cwd) return std::nullopt;
    auto metadata = extract_project_metadata(*item.cwd);
    return metadata ? std::optional(std::move(*metadata)) : std::nullopt;
}

}  // namespace

// `session_id` and `file_hash` are taken from the arguments, not from the item's optional members.
// The same hash is used in the check and in the body, so both must describe the content being
// sent.
Status upload_session_v2(const SessalinkConfig& config, const UploadQueueItem& item, std::string_view session_id,
                         std::string_view file_hash, const UploadTimings& timings) {
    if (auto settings = check_upload_settings(config); !settings) return settings;
    auto needs_upload = check_hash(config, session_id, file_hash, timings);
    if (!needs_upload) return std::unexpected(needs_upload.error());

    // Stays absent when the server already has this hash; the body then lacks both "content" and
    // "contentEncoding", but the details and metrics are still sent.
    std::optional<std::string> content;
    if (*needs_upload) {
        auto encoded = encoded_content(item);
        if (!encoded) return std::unexpected(encoded.error());
        content = std::move(*encoded);
    } else {
        upload_queue_log("INFO", fmt::format("⚡ File hash matches, skipping content upload for {}", session_id));
    }

    auto row = database::get_session_details(session_id);
    if (!row) return fail("Failed to get session data: " + row.error());
    // The outer layer is a failed read and the inner one a missing row, and both stop the upload.
    // For metrics below, a missing row is accepted.
    if (!*row) return fail(fmt::format("Session {} not found in database", session_id));
    auto metrics = database::get_latest_metrics(session_id);
    if (!metrics) return fail("Failed to get session metrics: " + metrics.error());
    auto rating = database::query_session_rating(session_id);
    if (!rating) return fail("Failed to get session rating: " + rating.error());
    const auto project = detect_project(item);

    json body = json::object();
    add_session_members(body, **row, *rating);
    body["projectName"] = project ? project->project_name : item.project_name;
    body["filePath"] = (*row)->file_path;
    body["fileHash"] = file_hash;
    // The size comes from the queue item here, while the path above and the git members below come
    // from the database row.
    body["fileSize"] = item.file_size;
    body["gitBranch"] = (*row)->git_branch ? json(*(*row)->git_branch) : json(nullptr);
    body["firstCommitHash"] = (*row)->first_commit_hash ? json(*(*row)->first_commit_hash) : json(nullptr);
    body["latestCommitHash"] = (*row)->latest_commit_hash ? json(*(*row)->latest_commit_hash) : json(nullptr);
    if (project) body["projectMetadata"] = project_metadata_object(*project);
    if (content) {
        body["content"] = std::move(*content);
        body["contentEncoding"] = "gzip";
    }
    // Without a metrics row the key is left out rather than set to null. Passing true adds the
    // token and context members.
    if (*metrics) body["metrics"] = metrics_object(**metrics, true);

    platform::HttpRequest request{
        .method = "POST",
        .url = *config.serverUrl + "/api/agent-sessions/upload-v2",
        .headers = json_headers(config),
        .body = compact(body),
        .connect_timeout = timings.connect_timeout,
        .total_timeout = timings.upload_timeout,
    };
    body = nullptr;  // the body text is the only copy needed from here
    auto reply = platform::http_send(request);
    if (!reply) return fail("HTTP request failed: " + reply.error());
    // A reply with a status outside 200 to 299 is a failure; the body of a successful reply is not
    // examined.
    if (!is_success(*reply)) return fail(status_failure("Upload v2 failed", *reply));
    upload_queue_log("DEBUG", fmt::format("✓ Uploaded session via v2 for {}", session_id));
    return {};
}

}  // namespace sessalink::upload
