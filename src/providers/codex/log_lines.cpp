/*
 * Turns one JSON line into an INFO log entry: message_of words a message from the record's type,
 * and the parsed record itself becomes the entry's details. Text that does not parse gives
 * nothing; any other JSON gives an entry, with defaults for missing or mistyped fields.
 */
#include "providers/codex/log_lines.h"

#include <fmt/format.h>

#include "base/provider_ids.h"
#include "logs/log_entry.h"
#include "platform/json_read.h"
#include "platform/time_format.h"

namespace sessalink::providers::codex {
namespace {

std::string text_or(const nlohmann::json& object, std::string_view key, std::string_view fallback) {
    if (object.is_object()) {
        const auto found = object.find(key);
        if (found != object.end() && found->is_string()) return found->get<std::string>();
    }
    return std::string(fallback);
}

std::string message_of(const nlohmann::json& record) {
    const auto type = text_or(record, "type", "unknown");
    const auto payload = record.is_object() ? record.find("payload") : record.end();
    const bool has_payload = record.is_object() && payload != record.end();
    // A session_meta payload of {"id":"a1"} gives "Session started: a1 in unknown".
    if (type == "session_meta") {
        if (!has_payload) return "Session metadata";
        return fmt::format("Session started: {} in {}", text_or(*payload, "id", "unknown"),
                           text_or(*payload, "cwd", "unknown"));
    }
    if (type == "response_item") {
        if (!has_payload) return "Response item";
        return fmt::format("Message from {}", text_or(*payload, "role", "unknown"));
    }
    return fmt::format("Codex event: {}", type);
}

}  // namespace

std::optional<LogEntry> read_codex_log_line(std::string_view line) {
    auto record = platform::json::parse(line);
    if (!record) return std::nullopt;
    const auto stamp = record->is_object() ? record->find("timestamp") : record->end();
    // Without a text timestamp the entry takes the current time.
    const bool has_stamp = record->is_object() && stamp != record->end() && stamp->is_string();
    LogEntry entry{has_stamp ? stamp->get<std::string>() : platform::format_rfc3339_offset(platform::now_utc()), "INFO",
                   std::string(provider_id::codex), message_of(*record), std::nullopt};
    // Moved only now, because `stamp` points into the record and message_of reads it while the
    // entry is built.
    entry.details = std::move(*record);
    return entry;
}

}  // namespace sessalink::providers::codex
