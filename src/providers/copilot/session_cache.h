#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/result.h"
#include "providers/common/growing_copy.h"
#include "providers/copilot/parser.h"

namespace sessalink::providers::copilot {

// What converting an events file leaves for growing its copy by the events appended later.
struct CopilotGrowth {
    CopilotResume resume;
    GrowingCopy copy;
};

// Converts the events file into the session's copy in the canonical cache (below its working
// folder's project), in place of any earlier copy; a session without a working folder fails. When
// the file only grew since the conversion `growth` holds, only the appended events are converted
// and added to the copy; else, or when that fails, the file is converted whole. `growth` is left
// for the next call, or emptied when the copy cannot be followed.
Result<std::filesystem::path> write_canonical_copy(const std::filesystem::path& file, std::string_view session_id,
                                                   std::optional<CopilotGrowth>& growth, const CopilotWarning& warn = {});

}  // namespace sessalink::providers::copilot
