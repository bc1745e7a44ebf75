#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/project_info.h"
#include "records/session_info.h"

namespace sessalink::providers::claude {

// Claude Code's project folders, newest first. `home_directory` is the configured text (it may
// start with "~" or be empty); "~/.claude" is tried after it.
Result<std::vector<ProjectInfo>> get_claude_projects(std::string_view home_directory);

// Converts every session of the project folders (all of them, or those named in `selection`)
// into its canonical copy and reports each one, in the order the folders list them. Files are
// converted in parallel on every core; results and log lines keep that order.
Result<std::vector<SessionInfo>> scan_claude_sessions(const std::filesystem::path& claude_home,
                                                      const std::optional<std::vector<std::string>>& selection);

// The session the scan files a session file under: the first entry's `sessionId`, else the last
// entry's, else the file's stem. Nothing while no line reads as an entry yet.
std::optional<std::string> scanned_session_id(const std::filesystem::path& file);

// Steps a folder listing with the error-code form: a listing that fails part-way ends there, with
// a warning in the Claude Code log, instead of throwing out of the scan.
void advance_listing(std::filesystem::directory_iterator& listing, const std::filesystem::path& folder);

}  // namespace sessalink::providers::claude
