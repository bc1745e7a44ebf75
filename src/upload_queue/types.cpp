#include "upload_queue/types.h"

#include "record_writing.h"

namespace sessalink {

Status write_upload_queue_item(platform::JsonWriter& out, const UploadQueueItem& item) {
    if (auto path = check_path_text(item.file_path); !path) return path;
    out.begin_object();
    out.member("id", item.id);
    out.member("provider", item.provider);
    out.member("project_name", item.project_name);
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
    out.end_object();
    return {};
}

}  // namespace sessalink
