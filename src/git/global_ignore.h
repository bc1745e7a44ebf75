#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sessalink::git {

// The user's global git ignore file as git finds it for `folder`: core.excludesFile from the
// repository's, the user's and the system's configuration, else $XDG_CONFIG_HOME/git/ignore
// (~/.config/git/ignore). The environment is read on every call.
std::optional<std::filesystem::path> global_ignore_file(const std::string& folder);

}  // namespace sessalink::git
