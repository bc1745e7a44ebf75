/*
 * Turns a JSON project record into a log entry with a readable message and the full record as
 * details. A line that is not an object with a string worktree yields nothing, whereas an unusable
 * time only falls back to the present.
 */
#include "providers/opencode/log_lines.h"

#include <cstdint>

#include <fmt/format.h>

#include "base/project_name.h"
#include "base/provider_ids.h"
#include "logs/log_entry.h"
#include "platform/json_read.h"
#include "platform/time_format.h"

namespace sessalink::providers::opencode {
namespace {

std::string now_timestamp() { return platform::format_rfc3339_offset(platform::now_utc()); }

std::string timestamp_of(const nlohmann::json& record) {
    const auto time = record.find("time");
    if (time == record.end() || !time->is_object()) return now_timestamp();
    auto member = time->find("updated");
    // "created" is used only when "updated" is absent; an "updated" that is no integer leads to
    // the current time instead.
    if (member == time->end()) member = time->find("created");
    if (member == time->end() || !member->is_number_integer()) return now_timestamp();
    // Larger unsigned values would turn negative in the signed conversion below.
    if (member->is_number_unsigned() && member->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return now_timestamp();
    const auto instant = platform::from_epoch_millis(member->get<std::int64_t>());
    return instant ? platform::format_rfc3339_offset(*instant) : now_timestamp();
}

}  // namespace

std::optional<LogEntry> read_opencode_log_line(std::string_view line) {
    auto record = platform::json::parse(line);
    if (!record || !record->is_object()) return std::nullopt;
    const auto worktree = record->find("worktree");
    if (worktree == record->end() || !worktree->is_string()) return std::nullopt;
    const auto path = worktree->get<std::string>();
    LogEntry entry{timestamp_of(*record), "INFO", std::string(provider_id::opencode),
                   fmt::format("Project: {} at {}", opencode_project_name(path), path), std::nullopt};
    // Moved last, after the time and path have been taken from the record.
    entry.details = std::move(*record);
    return entry;
}

}  // namespace sessalink::providers::opencode
