#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/app_handle.h"
#include "commands/command.h"
#include "platform/task_pool.h"
#include "watchers/app_state.h"

namespace sessalink::commands {

class CommandRouter {
public:
    using Reply = CommandReply;

    CommandRouter(platform::TaskPool::Executor executor, std::vector<CommandEntry> table);
    // Calls that wait outside run on `waiting`, so that however many of them are stuck, no other
    // call waits for a worker.
    CommandRouter(platform::TaskPool::Executor executor, platform::TaskPool::Executor waiting,
                  std::vector<CommandEntry> table);

    // Looks the name up byte for byte; when found, starts the call as its own task and returns true
    // at once. False means nothing runs and the caller answers `command_not_found`.
    bool dispatch(const std::string& name, nlohmann::json args, Reply reply, AppStatePtr state, AppHandlePtr app) const;

private:
    platform::TaskPool::Executor executor_;
    platform::TaskPool::Executor waiting_;
    std::unordered_map<std::string, CommandEntry> table_;
};

}  // namespace sessalink::commands
