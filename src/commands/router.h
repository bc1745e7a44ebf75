#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/thread_pool.hpp>
#include <nlohmann/json_fwd.hpp>

#include "base/app_handle.h"
#include "commands/args.h"
#include "commands/command_value.h"
#include "platform/result.h"
#include "state/app_state.h"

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
    // file system, the database behind a long page statement): it runs apart from the other calls.
    bool waits_outside = false;
};

// The fifty-six commands with their arguments and handlers.
std::vector<CommandEntry> command_table();

std::string command_not_found(std::string_view name);

class CommandRouter {
public:
    using Reply = CommandReply;

    CommandRouter(const asio::thread_pool::executor_type& executor, std::vector<CommandEntry> table);
    // Calls that wait outside run on `waiting`, so that however many of them are stuck, no other
    // call waits for a worker.
    CommandRouter(asio::thread_pool::executor_type executor, asio::thread_pool::executor_type waiting,
                  std::vector<CommandEntry> table);

    // Looks the name up byte for byte; when found, starts the call as its own task and returns true
    // at once. False means nothing runs and the caller answers `command_not_found`.
    bool dispatch(const std::string& name, nlohmann::json args, Reply reply, AppStatePtr state, AppHandlePtr app) const;

private:
    asio::thread_pool::executor_type executor_;
    asio::thread_pool::executor_type waiting_;
    std::unordered_map<std::string, CommandEntry> table_;
};

}  // namespace sessalink::commands
