#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "database/upload_state.h"
#include "platform/json_writer.h"
#include "platform/result.h"

namespace sessalink {

// One queued upload; copied whole between tasks.
struct UploadQueueItem {
    using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;  // UTC

    std::string id;  // the session's database row id for items built from the database
    std::string provider;
    std::string project_name;
    std::filesystem::path file_path;
    std::string file_name;
    Instant queued_at{};
    std::uint32_t retry_count = 0;
    std::optional<Instant> next_retry_at;
    std::optional<std::string> last_error;
    std::optional<std::string> file_hash;
    std::uint64_t file_size = 0;
    std::optional<std::string> session_id;
    std::optional<std::string> content;
    std::optional<std::string> cwd;
    // How the session's row looked when the item was built; the upload marks the row synced only
    // while it still looks so. Not part of the JSON form.
    std::optional<database::SyncStamp> sync_stamp;

    bool operator==(const UploadQueueItem&) const = default;
};

// A first attempt at the row's session, queued at `queued_at`.
UploadQueueItem item_for_row(const database::SessionFileRow& row, UploadQueueItem::Instant queued_at);

// One object with the fourteen keys in declared order, absent values as null. Fails with
// "path contains invalid UTF-8 characters" for such a `file_path`.
Status write_upload_queue_item(platform::JsonWriter& out, const UploadQueueItem& item);

}  // namespace sessalink
