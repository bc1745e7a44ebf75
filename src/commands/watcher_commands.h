#pragma once

#include "commands/router.h"
#include "platform/result.h"

namespace sessalink::commands {

// Start, stop and status of the provider watchers in the application state's registry.
Result<CommandValue> start_claude_watcher(const CommandCall& call);
Result<CommandValue> start_codex_watcher(const CommandCall& call);
Result<CommandValue> start_opencode_watcher(const CommandCall& call);
Result<CommandValue> start_gemini_watcher(const CommandCall& call);
Result<CommandValue> start_copilot_watcher(const CommandCall& call);
Result<CommandValue> start_cursor_watcher(const CommandCall& call);

Result<CommandValue> stop_claude_watcher(const CommandCall& call);
Result<CommandValue> stop_codex_watcher(const CommandCall& call);
Result<CommandValue> stop_opencode_watcher(const CommandCall& call);
Result<CommandValue> stop_gemini_watcher(const CommandCall& call);
Result<CommandValue> stop_copilot_watcher(const CommandCall& call);
Result<CommandValue> stop_cursor_watcher(const CommandCall& call);

Result<CommandValue> get_claude_watcher_status(const CommandCall& call);
Result<CommandValue> get_codex_watcher_status(const CommandCall& call);
Result<CommandValue> get_opencode_watcher_status(const CommandCall& call);
Result<CommandValue> get_gemini_watcher_status(const CommandCall& call);
Result<CommandValue> get_copilot_watcher_status(const CommandCall& call);
Result<CommandValue> get_cursor_watcher_status(const CommandCall& call);

}  // namespace sessalink::commands
