#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace sessalink {

// Which project a working folder belongs to.
struct ProjectMetadata {
    std::string project_name;
    std::string cwd;  // exactly as passed in
    // The folder itself, one spelling for each: links, "." and ".." and trailing separators resolved.
    std::string real_cwd;
    std::string project_type;  // "nodejs", "rust", "python", "go" or "generic"
    std::optional<std::string> git_remote_url;
};

// Names the project after the first manifest that declares a name (package.json, Cargo.toml,
// pyproject.toml, go.mod), else after the folder itself, and records the "origin" remote of a
// repository rooted exactly at `cwd`. The folder's own name is that of the folder a link leads to.
// Fails only when `cwd` is no readable folder or has no usable last component.
Result<ProjectMetadata> extract_project_metadata(std::string_view cwd);

// The project name with | < > " ? * : space / \ each replaced by "-", hyphens trimmed from both ends.
std::string project_folder_name(std::string_view project_name);

// The two SSH forms of a GitHub remote become its HTTPS address; every other text is kept.
std::string normalize_git_remote(std::string_view url);

}  // namespace sessalink
