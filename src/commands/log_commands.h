#pragma once

// The per-source log files and the activity log's day files, as the page reads and writes them.

#include <cstddef>
#include <optional>
#include <vector>

#include "commands/command.h"
#include "logs/activity_log_entry.h"
#include "platform/time_format.h"

namespace sessalink::commands {

Result<CommandValue> get_provider_logs(const CommandCall& call);
Result<CommandValue> log_updater_event_command(const CommandCall& call);
Result<CommandValue> add_activity_log_command(const CommandCall& call);
Result<CommandValue> get_activity_logs_command(const CommandCall& call);

// Appends one record to the day file of `now`'s UTC date (`logs/YYYY-MM-DD.jsonl`).
Status append_activity_log(const ActivityLogEntry& entry, platform::UtcTime now);
// The records of every day file, newest day first, in file order within a day; at most `limit`.
Result<std::vector<ActivityLogEntry>> read_activity_logs(std::optional<std::size_t> limit);

}  // namespace sessalink::commands
