/*
 * Turns database session rows into queue items and writes queue items out as JSON objects.
 */
#include "upload_queue/types.h"

#include <algorithm>

#include "records/record_writing.h"

namespace sessalink {

// Members not assigned here keep their defaults: zero retries and no retry time, error, hash,
// content or sync stamp. A caller that needs one of these has to set it on the returned item.
UploadQueueItem item_for_row(const database::SessionFileRow& row, UploadQueueItem::Instant queued_at) {
    UploadQueueItem item;
    item.id = row.id;
    item.provider = row.provider;
    item.project_name = row.project_name;
    item.file_path = row.file_path;
    item.file_name = row.file_name;
    item.queued_at = queued_at;
    // The clamp has to come before the cast, since a stored -1 would otherwise become
    // 18446744073709551615.
    item.file_size = static_cast<std::uint64_t>(std::max<std::int64_t>(row.file_size, 0));
    item.session_id = row.session_id;
    item.cwd = row.cwd;
    return item;
}

Status write_upload_queue_item(platform::JsonWriter& out, const UploadQueueItem& item) {
    return write_object_with_path(out, item.file_path, [&] {
        out.member("id", item.id);
        out.member("provider", item.provider);
        out.member("project_name", item.project_name);
        // native() gives the path's own stored text, with no conversion on the way to the writer.
        out.member("file_path", item.file_path.native());
        out.member("file_name", item.file_name);
        out.member("queued_at", platform::format_rfc3339_z(item.queued_at));
        out.member("retry_count", item.retry_count);
        write_optional_time(out, "next_retry_at", item.next_retry_at);
        write_optional(out, "last_error", item.last_error);
        write_optional(out, "file_hash", item.file_hash);
        out.member("file_size", item.file_size);
        write_optional(out, "session_id", item.session_id);
        write_optional(out, "content", item.content);
        write_optional(out, "cwd", item.cwd);
    });
}

}  // namespace sessalink
