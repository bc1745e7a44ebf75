#pragma once

#include <optional>

#include "canonical/canonical_entry.h"
#include "platform/result.h"
#include "providers/claude/entry.h"

namespace sessalink::providers::claude {

// One entry as a canonical line; nothing for the kinds the transcript does not carry
// (system notices, summaries, file-history snapshots). The line borrows the entry's
// free-form values (tool inputs, `toolUseResult`): write it before the entry's parser
// reads again.
Result<std::optional<CanonicalEntry>> convert_claude_entry(const ClaudeEntry& entry);

}  // namespace sessalink::providers::claude
