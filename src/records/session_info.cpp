/*
 * Writes scanned sessions as JSON: write_session_info makes one object, and serialize_scan_result
 * runs it over a list to make the array.
 */
#include "records/session_info.h"

#include "platform/time_format.h"
#include "records/record_writing.h"

namespace sessalink {

Status write_session_info(platform::JsonWriter& out, const SessionInfo& session) {
    return write_object_with_path(out, session.file_path, [&] {
        out.member("provider", session.provider);
        out.member("project_name", session.project_name);
        out.member("session_id", session.session_id);
        // These are the same bytes check_path_text has just tested, so the string written is valid
        // UTF-8.
        out.member("file_path", session.file_path.native());
        out.member("file_name", session.file_name);
        write_optional_time(out, "session_start_time", session.session_start_time);
        write_optional_time(out, "session_end_time", session.session_end_time);
        write_optional(out, "duration_ms", session.duration_ms);
        out.member("file_size", session.file_size);
        write_optional(out, "content", session.content);
        write_optional(out, "cwd", session.cwd);
        write_optional(out, "project_hash", session.project_hash);
    });
}

Result<std::string> serialize_scan_result(const std::vector<SessionInfo>& sessions) {
    // One session with a bad path fails the whole reply: write_reply gives the error and drops the
    // partly filled buffer.
    return write_reply([&](platform::JsonWriter& out) { return write_array(out, sessions, write_session_info); });
}

}  // namespace sessalink
