#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/time_format.h"
#include "records/session_info.h"

namespace sessalink::providers::codex {

// The first and last lines of a rollout file as the scan reads them: any line type, a key given
// twice is an error.
struct CodexLogPayload {
    std::optional<std::string> id;
    std::optional<std::string> cwd;
};

struct CodexLogEntry {
    std::optional<std::string> timestamp;
    std::optional<CodexLogPayload> payload;
};

Result<CodexLogEntry> parse_codex_log_entry(std::string_view line);

// An RFC 3339 date and time as a UTC instant; nothing for any other text.
std::optional<platform::UtcTime> parse_codex_timestamp(std::string_view text);

// Appends every ".jsonl" file below `folder`, depth first in listing order, each folder once
// however links loop; an unreadable folder below it is skipped with a warning.
Status collect_codex_session_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files);

// Converts every rollout file under `<codex_home>/sessions` into its canonical copy and reports
// each one in the order found. A present `selection` keeps only the files of those projects.
Result<std::vector<SessionInfo>> scan_codex_sessions(const std::filesystem::path& codex_home,
                                                     const std::optional<std::vector<std::string>>& selection);

}  // namespace sessalink::providers::codex
