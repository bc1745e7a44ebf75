#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace sessalink::database {

// What a row looked like when an upload item was built from it. Every write that asks for a new
// upload (a new save of the file, metrics, AI results, a rating) changes one of these.
struct SyncStamp {
    int64_t uploaded_at = 0;
    int64_t file_size = 0;
    std::optional<int64_t> processed_at;
    std::optional<int64_t> core_metrics_processed_at;
    std::optional<int64_t> assessment_completed_at;
    bool operator==(const SyncStamp&) const = default;
};

// The columns of a session's row that every upload list shows.
struct SessionFileRow {
    std::string id;
    std::string provider;
    std::string project_name;
    std::string session_id;
    std::string file_name;
    std::string file_path;
    int64_t file_size = 0;
    std::optional<std::string> cwd;
};

// One unsynced, finished, not failed row; `stamp` goes back to `mark_session_synced`.
struct UploadCandidate : SessionFileRow {
    std::optional<int64_t> session_start_time;
    std::optional<int64_t> session_end_time;
    std::string core_metrics_status;
    SyncStamp stamp;
};

struct FailedSession : SessionFileRow {
    std::string sync_failed_reason;
};

// The counts the upload-queue and watcher-status replies show.
struct UploadCounts {
    uint64_t pending = 0;
    uint64_t processing = 0;
    uint64_t failed = 0;
};

// One entry of the upload-queue listing, as the queue item shows it.
struct UploadListItem : SessionFileRow {
    int64_t queued_at_ms = 0;
    uint32_t retry_count = 0;
    std::optional<std::string> last_error;
};

struct UploadListing {
    std::vector<UploadListItem> pending;
    std::vector<UploadListItem> failed;
};

// Oldest first, kept by each provider's sync mode.
Result<std::vector<UploadCandidate>> get_sessions_ready_for_upload();
// Keeps the candidates their provider's sync mode lets the upload take.
std::vector<UploadCandidate> filter_by_sync_mode(std::vector<UploadCandidate> candidates);
// Newest first.
Result<std::vector<FailedSession>> get_failed_sessions();

// Never fails: a list that cannot be read counts 0. `in_flight` is the queue's running uploads.
UploadCounts get_upload_status(uint64_t in_flight);
// Never fails: a list that cannot be read is empty.
UploadListing list_upload_queue_items();

// Marks the session uploaded only when its row still carries `stamp`; gives whether it did.
Result<bool> mark_session_synced(std::string_view session_id, const std::optional<std::string>& server_session_id,
                                 const SyncStamp& stamp);
// The row's look now, for an item built without one; none when the session has no row.
Result<std::optional<SyncStamp>> get_sync_stamp(std::string_view session_id);
// Whether the row is still unsynced, not failed, and still carries `stamp`.
Result<bool> is_awaiting_upload(std::string_view session_id, const SyncStamp& stamp);
Status set_sync_failed_reason(std::string_view session_id, std::string_view reason);

// By row id.
Status retry_failed_session(std::string_view id);
Status remove_session(std::string_view id);
Status retry_all_failed_sessions();
Status clear_failed_sessions();

}  // namespace sessalink::database
