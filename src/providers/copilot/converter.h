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

// The same conversion of an event read through simdjson; nothing where it needs the strict
// reader's form of the event (a tool call without a name, a tool result that is not text), which
// then converts it.
std::optional<Result<CanonicalEntry>> convert_fast_copilot_event(const FastCopilotEvent& event,
                                                                 std::string_view session_id,
                                                                 const std::optional<std::string>& cwd);

}  // namespace sessalink::providers::copilot
