/*
 * Converts activity log entries to and from JSON. One reader serves both text lines and already
 * parsed values, and one writer serves both the single line and the array reply, so the forms stay
 * alike.
 */
#include "logs/activity_log_entry.h"

#include <array>

#include "platform/json_read.h"
#include "platform/json_writer.h"
#include "records/record_writing.h"

namespace sessalink {
namespace {

namespace json = platform::json;

// The order is fixed: the case numbers in read_entry are positions in this list, so 3 is
// "message". write_entry spells the names out itself and has to change along with it.
constexpr std::array<std::string_view, 5> activity_keys{"timestamp", "type", "provider", "message", "details"};

ActivityLogEntry read_entry(json::Reader& in) {
    ActivityLogEntry entry;
    json::RecordReader record(in, "struct ActivityLogEntry",
                              {activity_keys[0], activity_keys[1], activity_keys[2], activity_keys[3], activity_keys[4]});
    while (auto field = record.next()) {
        switch (*field) {
            case 0: entry.timestamp = in.read_string(); break;
            case 1: entry.type = in.read_string(); break;
            case 2: entry.provider = in.read_string(); break;
            case 3: entry.message = in.read_string(); break;
            case 4:
                if (in.take_null()) entry.details.reset();
                else entry.details = in.read_value();
                break;
        }
    }
    // Position 4, "details", is not required, so a record without it parses with empty details.
    record.require({0, 1, 2, 3});
    return entry;
}

Status write_entry(platform::JsonWriter& out, const ActivityLogEntry& entry) {
    out.begin_object();
    out.member("timestamp", entry.timestamp);
    out.member("type", entry.type);
    out.member("provider", entry.provider);
    out.member("message", entry.message);
    out.key("details");
    if (entry.details) out.value(*entry.details);
    else out.null();
    out.end_object();
    return {};
}

}  // namespace

Status serialize_activity_log_entry(const ActivityLogEntry& entry, std::string& out) {
    // `out` may already hold text. If it holds 40 bytes on entry, a failure cuts it back to those
    // 40 and no half-written record stays behind.
    std::size_t start = out.size();
    platform::JsonWriter writer(out);
    auto status = write_entry(writer, entry);
    if (status) status = writer.status();
    if (!status) {
        out.resize(start);
        return status;
    }
    return {};
}

Result<ActivityLogEntry> parse_activity_log_entry_line(std::string_view line) {
    return json::decode_text(line, read_entry);
}

Result<ActivityLogEntry> parse_activity_log_entry_arg(const nlohmann::json& value) {
    return json::decode_value(value, read_entry);
}

Result<std::string> serialize_activity_logs(const std::vector<ActivityLogEntry>& entries) {
    return write_reply([&](platform::JsonWriter& out) { return write_array(out, entries, write_entry); });
}

}  // namespace sessalink
