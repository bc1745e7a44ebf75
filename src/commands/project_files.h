#pragma once

#include "commands/command.h"
#include "platform/result.h"

namespace sessalink::commands {

// Handlers of the commands that read a session's repository and project files.
Result<CommandValue> get_session_git_diff(const CommandCall& call);
Result<CommandValue> scan_context_files(const CommandCall& call);
Result<CommandValue> scan_claude_files(const CommandCall& call);

}  // namespace sessalink::commands
