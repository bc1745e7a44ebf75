#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/project_info.h"
#include "records/session_info.h"

namespace sessalink::providers::opencode {

// The stored projects whose worktree still exists and has a name, newest activity first (the
// latest of the project's own time and its sessions' last entries). `home_directory` is the
// configured text, "~" not yet expanded.
Result<std::vector<ProjectInfo>> get_opencode_projects(std::string_view home_directory);

// Rebuilds the canonical copy of every session of the projects (all of them, or those named in
// `selection`) under `<home>/storage` and reports each one, in listing order.
Result<std::vector<SessionInfo>> scan_opencode_sessions(const std::filesystem::path& home,
                                                        const std::optional<std::vector<std::string>>& selection);

}  // namespace sessalink::providers::opencode
