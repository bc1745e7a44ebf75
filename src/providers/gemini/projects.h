#pragma once

#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/project_info.h"

namespace sessalink::providers::gemini {

// One project per folder of `<home>/tmp` (its hash as `path`), newest folder first. A hash the
// project registry knows is named from it; any other is resolved from its sessions and added to
// the registry, which is saved at the end. Warnings go to the error output.
Result<std::vector<ProjectInfo>> get_gemini_projects(std::string_view home_directory);

}  // namespace sessalink::providers::gemini
