#pragma once

#include <filesystem>
#include <string_view>

namespace sessalink::testing {

// The real assistants' files of one provider: the build's shared folder, unless the environment
// names another (SESSALINK_REAL_FIXTURES_DIR, for a worktree outside the tree).
std::filesystem::path real_scenarios_folder(std::string_view provider);

}  // namespace sessalink::testing
