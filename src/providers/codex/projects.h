#pragma once

#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/project_info.h"

namespace sessalink::providers::codex {

// The project folders of Codex's `config.toml` that still exist, newest first. `home_directory`
// is the configured text (it may start with "~"); "~/.codex" is tried after it. A missing
// `config.toml` gives an empty list.
Result<std::vector<ProjectInfo>> get_codex_projects(std::string_view home_directory);

}  // namespace sessalink::providers::codex
