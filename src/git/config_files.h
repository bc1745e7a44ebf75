#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace sessalink::git {

// The files named by "path" keys of [include] and [includeIf …] sections in a configuration
// file's text, as written (not yet resolved).
std::vector<std::string> include_paths(std::string_view text);

// libgit2 opens configuration files with a blocking read: a FIFO among them, or among the files
// they include, would hold the thread for good. Fails, naming the file, when one of `files` or
// of the files they include (to git's depth) exists and is not a regular file; missing ones pass.
Status check_config_files(std::span<const std::filesystem::path> files);

// The same for every configuration file libgit2 reads when it opens the repository that holds
// `path` (its parents searched): the system, user and repository files.
Status check_repository_config(const std::string& path);

}  // namespace sessalink::git
