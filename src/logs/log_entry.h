#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace sessalink {

// One line of a per-source log file (logs/<source>.log).
struct LogEntry {
    std::string timestamp;
    std::string level;
    std::string provider;
    std::string message;
    std::optional<nlohmann::json> details;

    bool operator==(const LogEntry&) const = default;
};

// Appends the entry as compact JSON (keys timestamp, level, provider, message, details).
Status write_log_entry_json(std::string& out, const LogEntry& entry);

// One line of a per-source file; the whole line must be one JSON value.
Result<LogEntry> parse_log_entry_line(std::string_view line);

// Makes an entry of a line that is none, as a provider's own tool writes them into its log file;
// nothing for a line it does not know.
using LogLineReader = std::optional<LogEntry> (*)(std::string_view line);

// The entries of `logs/<source>.log` ("app" reads app.log), newest first, at most `max_entries`;
// a line that is no entry is given to `read_other_line`. A missing file gives an empty list.
Result<std::vector<LogEntry>> read_provider_logs(std::string_view source,
                                                 std::optional<std::size_t> max_entries = std::nullopt,
                                                 LogLineReader read_other_line = nullptr);

}  // namespace sessalink
