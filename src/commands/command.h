#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "commands/args.h"
#include "commands/command_value.h"
#include "platform/result.h"
#include "watchers/app_state.h"

namespace sessalink::commands {

// What a handler receives: its checked arguments and what the shell supplies.
struct CommandCall {
    std::string_view name;
    CommandArgs args;
    AppStatePtr state;  // null until the set-up has handed the state to the shell
    AppHandlePtr app;
};

using CommandHandler = std::function<Result<CommandValue>(const CommandCall&)>;
using CommandReply = std::function<void(Result<CommandValue>)>;
// For a command that waits long on something outside (the sign-in waits minutes for the browser):
// it returns at once and answers through the reply later, holding no worker of the pool meanwhile.
using DeferredHandler = std::function<void(const CommandCall&, CommandReply)>;

struct CommandEntry {
    std::string_view name;
    std::vector<ArgSpec> args;
    CommandHandler handler;
    DeferredHandler deferred = {};  // used in place of `handler` when set
    // The call can wait long on what lies outside the process (the user's folders on a stalled
    // file system), or run long (a page statement): it runs apart from the other calls.
    bool waits_outside = false;
};

// The fifty-seven commands with their arguments and handlers.
std::vector<CommandEntry> command_table();

std::string command_not_found(std::string_view name);

}  // namespace sessalink::commands
