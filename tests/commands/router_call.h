/*
 * Lets a test call a command by name like a function: the call goes through a router on a pool of
 * two threads, and a promise turns the callback into a returned result. An unknown name becomes a
 * failure of the same type.
 */
#pragma once

#include <future>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/router.h"
#include "platform/task_pool.h"

namespace sessalink::testing {

// Calls commands through the real router and table, as the shell does, and waits for the answer.
class RouterCaller {
public:
    explicit RouterCaller(AppStatePtr state = nullptr, AppHandlePtr app = nullptr)
        : state_(std::move(state)), app_(std::move(app)) {}

    Result<CommandValue> operator()(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        std::promise<Result<CommandValue>> answer;
        auto future = answer.get_future();
        if (!router_.dispatch(
                name, std::move(args), [&](Result<CommandValue> r) { answer.set_value(std::move(r)); }, state_, app_))
            return fail(commands::command_not_found(name));
        return future.get();
    }

private:
    // Declared before the router, which is built from its executor; members are destroyed in
    // reverse order, so the pool also outlives the router.
    platform::TaskPool pool_{2};
    commands::CommandRouter router_{pool_.get_executor(), commands::command_table()};
    AppStatePtr state_;
    AppHandlePtr app_;
};

}  // namespace sessalink::testing
