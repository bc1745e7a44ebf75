/*
 * Finds a command by name, queues it on one of two executors and sees that its outcome reaches the
 * reply. dispatch copies nothing from the table but a pointer; the task then runs run_call, which
 * checks the arguments before it enters the handler. A normal handler's result is sent once it
 * returns, while a deferred one takes the reply along and answers later. Standard exceptions from
 * either become error replies.
 */
#include "commands/router.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <new>

#include "base/stopping.h"

namespace sessalink::commands {

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

CommandRouter::CommandRouter(platform::TaskPool::Executor executor, std::vector<CommandEntry> table)
    : CommandRouter(executor, executor, std::move(table)) {}

CommandRouter::CommandRouter(platform::TaskPool::Executor executor, platform::TaskPool::Executor waiting,
                             std::vector<CommandEntry> table)
    : executor_(executor), waiting_(waiting) {
    // emplace keeps the first entry when a name occurs twice; the later one is dropped silently.
    for (auto& entry : table) table_.emplace(std::string(entry.name), std::move(entry));
}

namespace {

std::string failed(const CommandEntry& entry, const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return fmt::format("Command {} failed: out of memory", entry.name);
    return fmt::format("Command {} failed: {}", entry.name, e.what());
}

void run_call(const CommandEntry& entry, const nlohmann::json& args, AppStatePtr state, AppHandlePtr app,
              const CommandReply& reply) {
    if (auto checked = check_args(entry.name, entry.args, args); !checked) return reply(fail(checked.error()));
    CommandCall call{entry.name, CommandArgs(args), std::move(state), std::move(app)};
    if (entry.deferred) {
        try {
            // The catch covers exceptions thrown before the deferred handler returns; what fails
            // later must be sent through the reply by the handler itself.
            return entry.deferred(call, reply);
        } catch (const std::exception& e) {
            return reply(fail(failed(entry, e)));
        }
    }
    // The reply is called outside this try block, so an exception thrown by the reply cannot lead
    // to a second answer.
    auto answer = [&]() -> Result<CommandValue> {
        try {
            return entry.handler(call);
        } catch (const std::exception& e) {
            return fail(failed(entry, e));
        }
    }();
    reply(std::move(answer));
}

}  // namespace

bool CommandRouter::dispatch(const std::string& name, nlohmann::json args, Reply reply, AppStatePtr state,
                             AppHandlePtr app) const {
    auto found = table_.find(name);
    if (found == table_.end()) return false;
    // The pointer stays valid because table_ is filled in the constructor and not changed
    // afterwards, but the router must outlive its queued tasks.
    const CommandEntry* entry = &found->second;
    (entry->waits_outside ? waiting_ : executor_)
        .post([entry, args = std::move(args), reply = std::move(reply), state = std::move(state),
               app = std::move(app)]() mutable {
            // A call still queued when the stop began is not begun.
            if (application_stopping()) return reply(fail(std::string(application_stopping_text)));
            run_call(*entry, args, std::move(state), std::move(app), reply);
        });
    return true;
}

}  // namespace sessalink::commands
