#pragma once

#include <optional>
#include <string_view>

namespace sessalink {
struct LogEntry;
}

namespace sessalink::providers::codex {

// A line of codex.log that Codex wrote itself, a rollout record: an entry named by its type.
std::optional<LogEntry> read_codex_log_line(std::string_view line);

}  // namespace sessalink::providers::codex
