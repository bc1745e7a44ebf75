/*
 * Checks the worktree's last path component for valid UTF-8 before returning it as an owned copy.
 */
#include "base/project_name.h"

#include "platform/json_strict.h"
#include "platform/path_component.h"

namespace sessalink {

std::string opencode_project_name(const std::string& worktree) {
    auto name = platform::last_path_component(worktree);
    if (!name || !platform::json::is_valid_utf8(*name)) return "unknown";
    return std::string(*name);
}

}  // namespace sessalink
