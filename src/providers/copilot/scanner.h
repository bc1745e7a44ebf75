#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "records/session_info.h"

namespace sessalink::providers::copilot {

// Converts every session of `<home>/session-state` (flat `<id>.jsonl` files and `<id>/events.jsonl`
// session folders) whose project is selected, writes its canonical copy and reports it, in
// listing order. A session that cannot be read, parsed or cached is logged and left out.
Result<std::vector<SessionInfo>> scan_copilot_sessions(const std::filesystem::path& home,
                                                       const std::optional<std::vector<std::string>>& projects);

}  // namespace sessalink::providers::copilot
