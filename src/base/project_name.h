#pragma once

#include <string>

namespace sessalink {

// The last component of a worktree path; "unknown" for a root or a name that is not valid UTF-8.
// OpenCode names its projects so, and its log lines are read with the same rule.
std::string opencode_project_name(const std::string& worktree);

}  // namespace sessalink
