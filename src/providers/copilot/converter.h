#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "canonical/canonical_entry.h"
#include "platform/result.h"
#include "providers/copilot/events.h"

namespace sessalink::providers::copilot {

// Every event becomes one canonical entry, whatever its kind; only a tool result without its
// call id or its output fails.
Result<CanonicalEntry> convert_copilot_event(const CopilotEvent& event, std::string_view session_id,
                                             const std::optional<std::string>& cwd);

}  // namespace sessalink::providers::copilot
