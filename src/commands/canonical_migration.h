#pragma once

#include "commands/command.h"
#include "platform/result.h"

namespace sessalink::commands {

// Copies one provider's sessions into the canonical cache, by its description's migration, or
// with `dryRun` only counts what would convert.
Result<CommandValue> migrate_to_canonical_command(const CommandCall& call);

}  // namespace sessalink::commands
