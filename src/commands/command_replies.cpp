/*
 * Turns project, upload queue and SQL row records into JSON text, and reads JSON back from the
 * session check's body and from a command's arguments. The writers run inside write_reply, which
 * hands them a JsonWriter, and lists go through write_array with one function per item type.
 * record_reply then parses such text into a CommandValue, so a handler's answer passes from record
 * to text to value. Failures travel along that path as Result errors.
 */
#include "commands/command_replies.h"

#include <fmt/format.h>

#include "platform/json_read.h"
#include "records/record_writing.h"

namespace sessalink {
namespace {

using platform::JsonWriter;
namespace json = platform::json;

Status write_project_info(JsonWriter& out, const ProjectInfo& project) {
    out.begin_object();
    out.member("name", project.name);
    out.member("path", project.path);
    out.member("lastModified", project.lastModified);
    out.end_object();
    return {};
}

Status write_json_value(JsonWriter& out, const nlohmann::json& value) {
    out.value(value);
    return {};
}

UserInfo read_user_info(json::Reader& in) {
    UserInfo user;
    // The position of a name in this list is the case number in the switch below, so the two must
    // change together.
    json::RecordReader fields(in, "struct UserInfo", {"username", "name", "avatarUrl"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: user.username = in.read_string(); break;
            case 1: user.name = in.read_optional_string(); break;
            case 2: user.avatarUrl = in.read_optional_string(); break;
        }
    }
    // Index 0 is username, the one field a reply must carry; name and avatarUrl may be absent and
    // then stay empty.
    fields.require({0});
    return user;
}

SessionResponse read_session_response(json::Reader& in) {
    SessionResponse response;
    json::RecordReader fields(in, "struct SessionResponse", {"user"});
    while (auto field = fields.next()) response.user = read_user_info(in);
    fields.require({0});
    return response;
}

}  // namespace

Result<std::string> serialize_project_infos(const std::vector<ProjectInfo>& projects) {
    return write_reply([&](JsonWriter& out) { return write_array(out, projects, write_project_info); });
}

// An error from the writer is passed on unparsed. CommandValue is an ordered_json, so parsing
// keeps the order in which the members were written; malformed text would throw from parse.
Result<CommandValue> record_reply(const Result<std::string>& written) {
    if (!written) return fail(written.error());
    return CommandValue::parse(*written);
}

Result<std::string> serialize_upload_queue_status(const UploadQueueStatus& status) {
    return write_reply([&](JsonWriter& out) -> Status {
        out.begin_object();
        out.member("pending", status.pending);
        out.member("processing", status.processing);
        out.member("failed", status.failed);
        out.key("recent_uploads");
        // A failed item ends the callback before the object is closed, and its error becomes the
        // result of the callback.
        if (auto written = write_array(out, status.recent_uploads, write_upload_queue_item); !written) return written;
        out.end_object();
        return {};
    });
}

Result<std::string> serialize_upload_queue_items(const UploadQueueItems& items) {
    return write_reply([&](JsonWriter& out) -> Status {
        out.begin_object();
        out.key("pending");
        if (auto written = write_array(out, items.pending, write_upload_queue_item); !written) return written;
        out.key("failed");
        if (auto written = write_array(out, items.failed, write_upload_queue_item); !written) return written;
        out.end_object();
        return {};
    });
}

Result<std::string> serialize_sql_rows(const std::vector<nlohmann::json>& rows) {
    return write_reply([&](JsonWriter& out) { return write_array(out, rows, write_json_value); });
}

Result<SessionResponse> parse_session_response(std::string_view body) {
    return json::decode_text(body, read_session_response);
}

Result<std::optional<std::uint64_t>> parse_count_arg(const nlohmann::json& args, std::string_view key,
                                                     std::string_view command) {
    // Arguments that are not an object are treated like a missing key: found becomes end(), and
    // the next line tests for that before it looks at the value.
    auto found = args.is_object() ? args.find(key) : args.end();
    if (found == args.end() || found->is_null()) return std::optional<std::uint64_t>{};
    auto count = json::decode_value(*found, [](json::Reader& in) { return in.read_u64(); });
    if (!count) return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, count.error()));
    return std::optional<std::uint64_t>(*count);
}

}  // namespace sessalink
