/*
 * Turns one scanned session into an item of the upload queue. The transcript, from memory or from
 * the session's file, is checked and hashed first; then the hash is looked up among the uploaded
 * ones, and only a new one gets a project name and is appended. Failures take two ways: an error
 * goes back to the caller, while an empty transcript with a skip reason ends in a log line and
 * success.
 */
#include "upload_queue/historical.h"

#include <fmt/format.h>

#include "logs/logging.h"
#include "platform/json_strict.h"
#include "platform/uuid.h"
#include "projects/project_metadata.h"
#include "upload_queue/content.h"
#include "upload_queue/queue_log.h"
#include "upload_queue/timestamps.h"
#include "upload_queue/validation.h"

namespace sessalink {
namespace {

// `from_content` records which source was hashed; it decides whether the queued item carries the
// text itself or just the path.
struct Transcript {
    std::string hash;
    std::uint64_t size = 0;
    bool from_content = false;
};

// The hash and size of the session's transcript; none, with `skip_reason` set, to skip it.
Result<std::optional<Transcript>> inspect_transcript(const SessionInfo& session, std::string& skip_reason) {
    // Text held in memory wins over the file, which is then not opened at all. Empty text still
    // counts as present, since the optional is tested and not its length.
    if (session.content) {
        const auto& content = *session.content;
        // The size is tested before the timestamp check and the hash, so an oversized text costs
        // neither. Exactly 104857600 bytes pass; one more is skipped.
        if (content.size() > kMaxHistoricalContentBytes) {
            skip_reason = fmt::format("content size ({} bytes) exceeds maximum ({} bytes)", content.size(),
                                      kMaxHistoricalContentBytes);
            return std::optional<Transcript>();
        }
        auto verdict = validate_session_timestamps(content);
        if (!verdict.is_valid) {
            skip_reason = verdict.reason.value_or("");
            return std::optional<Transcript>();
        }
        return std::optional(Transcript{hash_content(content), content.size(), true});
    }
    // From here on a file that cannot be validated, read or decoded is an error for the caller,
    // not a skip; only the timestamp verdict skips.
    auto validated = validate_session_file(session.file_path.native());
    if (!validated) return fail(validated.error().to_string());
    auto bytes = read_file_bytes(validated->path);
    if (!bytes) return fail("Failed to read file: " + bytes.error());
    if (!platform::json::is_valid_utf8(*bytes))
        return fail("Failed to read file: " + std::string(platform::json::kInvalidUtf8));
    auto verdict = validate_session_timestamps(*bytes);
    if (!verdict.is_valid) {
        skip_reason = verdict.reason.value_or("");
        return std::optional<Transcript>();
    }
    auto hash = hash_file(validated->path);
    if (!hash) return std::unexpected(hash.error());
    return std::optional(Transcript{std::move(*hash), validated->size, false});
}

// Never fails: without a working directory, or when its metadata cannot be read, the session's
// folder name serves as the project name.
std::string project_name_for(const SessionInfo& session) {
    const std::string& folder = session.project_name;
    if (!session.cwd) {
        upload_queue_log("WARN",
                         fmt::format("⚠ No CWD available for session {} - cannot extract project metadata, using Claude "
                                     "folder name",
                                     session.session_id));
        return folder;
    }
    const std::string& cwd = *session.cwd;
    upload_queue_log("INFO", fmt::format("📁 Extracting project metadata from CWD: {} (for session {}, Claude folder: {})",
                                         cwd, session.session_id, folder));
    auto metadata = extract_project_metadata(cwd);
    if (!metadata) {
        upload_queue_log(
            "WARN", fmt::format("⚠ Could not extract project metadata from {} (session {}): {} - using Claude folder "
                                "name instead",
                                cwd, session.session_id, metadata.error()));
        return folder;
    }
    upload_queue_log(
        "INFO", fmt::format("✓ Extracted project metadata: {} (type: {}, git: {}) - will embed in upload payload",
                            metadata->project_name, metadata->project_type, metadata->git_remote_url.value_or("none")));
    return metadata->project_name;
}

}  // namespace

Status create_historical_upload_item(UploadQueue& queue, const SessionInfo& session) {
    std::string skip_reason;
    auto transcript = inspect_transcript(session, skip_reason);
    if (!transcript) return std::unexpected(transcript.error());
    if (!*transcript) {
        upload_queue_log("WARN", fmt::format("⚠ Skipping historical upload: {} ({})", session.file_name, skip_reason));
        return {};
    }
    // Comes before the project lookup, which has to go to the file system. The set holds hashes of
    // finished uploads, so an equal transcript that is still waiting does not count as a duplicate
    // here.
    if (queue.has_uploaded_hash((*transcript)->hash)) {
        upload_queue_log(
            "INFO", fmt::format("⚡ Skipping duplicate historical upload: {} (already uploaded)", session.file_name));
        return {};
    }
    const std::string project_name = project_name_for(session);
    upload_queue_log("INFO",
                     fmt::format("📝 Creating upload item for session {} with project name: {} (Claude folder: {})",
                                 session.session_id, project_name, session.project_name));

    // `sync_stamp` stays unset, so the processor skips its still-awaiting check for this item and
    // reads the row's stamp just before the upload.
    UploadQueueItem item;
    item.id = platform::uuid_v4();
    item.provider = session.provider;
    item.project_name = project_name;
    item.file_path = session.file_path;
    item.file_name = session.file_name;
    item.queued_at = queue.now();
    // With the hash stored, the upload need not compute it again, and the processor can record it
    // after a success.
    item.file_hash = (*transcript)->hash;
    item.file_size = (*transcript)->size;
    item.session_id = session.session_id;
    if ((*transcript)->from_content) item.content = session.content;
    item.cwd = session.cwd;
    queue.append(std::move(item));
    return {};
}

}  // namespace sessalink
