#pragma once

#include <optional>
#include <string_view>

namespace sessalink {
struct LogEntry;
}

namespace sessalink::providers::opencode {

// A line of opencode.log that OpenCode wrote itself, a project record: an entry that names the
// project's worktree; nothing for a record without one.
std::optional<LogEntry> read_opencode_log_line(std::string_view line);

}  // namespace sessalink::providers::opencode
