#pragma once

#include <filesystem>
#include <string>

#include "base/provider_ids.h"
#include "platform/atomic_file.h"
#include "platform/result.h"
#include "providers/copilot/parser.h"

namespace sessalink::providers::copilot {


// The session's folder in the canonical cache (below its working folder's project), with the
// transcript written in place of any earlier copy. A session without a working folder fails.
Result<std::filesystem::path> write_canonical_copy(const CopilotParsedSession& session);

}  // namespace sessalink::providers::copilot
