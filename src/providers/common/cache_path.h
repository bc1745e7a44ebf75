#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace sessalink {

// `~/.sessalink/sessions/<provider>/<project folder>/<session id>.jsonl`, where the project folder
// is the project name of `cwd` made safe for a folder name. Creates the folder, not the file.
Result<std::filesystem::path> canonical_cache_path(std::string_view provider, const std::optional<std::string>& cwd,
                                                   std::string_view session_id);

// The same path for a session whose working directory is not known, filed under `project_name`.
Result<std::filesystem::path> canonical_cache_path_in_project(std::string_view provider, std::string_view project_name,
                                                              std::string_view session_id);

// Removes the copies of `copy`'s session filed under the provider's other project folders (where
// the session was placed before it moved to `copy`'s).
void remove_copies_in_other_projects(std::string_view provider, const std::filesystem::path& copy);

}  // namespace sessalink
