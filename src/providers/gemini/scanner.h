#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "records/session_info.h"

namespace sessalink::providers::gemini {

// Converts every chat file of the project folders under `<home>/tmp` (all of them, or those whose
// hash is in `projects`) into its canonical copy and reports each, in listing order. A file that
// cannot be read, parsed or converted is logged and left out.
Result<std::vector<SessionInfo>> scan_gemini_sessions(const std::filesystem::path& home,
                                                      const std::optional<std::vector<std::string>>& projects);

}  // namespace sessalink::providers::gemini
