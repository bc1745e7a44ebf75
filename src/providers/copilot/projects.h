#pragma once

#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/project_info.h"

namespace sessalink::providers::copilot {

// The trusted folders of Copilot CLI's settings, in their order; without any, one
// "copilot-sessions" project standing for the whole session-state folder.
Result<std::vector<ProjectInfo>> get_copilot_projects(std::string_view home_directory);

}  // namespace sessalink::providers::copilot
