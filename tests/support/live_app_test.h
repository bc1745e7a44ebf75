#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/setup.h"
#include "commands/router.h"
#include "database/database_fixture.h"
#include "events/handlers.h"
#include "platform/task_pool.h"

namespace sessalink::testing {

// The application's bus with its database and page handlers, its state and the command router,
// over a fresh database: watchers are driven through their commands as the page drives them.
class LiveAppTest : public DatabaseTest {
protected:
    // The state's threads start once every member of the test is in place: a test's own home sets
    // HOME, which those threads read.
    void SetUp() override {
        state_ = create_app_state(bus_);
        DatabaseTest::SetUp();
    }

    Result<CommandValue> call(std::string name, nlohmann::json args = nlohmann::json::object()) {
        std::promise<Result<CommandValue>> answer;
        router_.dispatch(
            name, std::move(args), [&](Result<CommandValue> r) { answer.set_value(std::move(r)); }, state_, handle_);
        return answer.get_future().get();
    }

    // The next event on the bus since the test began, or none within the limit.
    std::optional<events::AppEvent> next_event(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        auto received = events_.recv_timeout(limit);
        if (!received) return std::nullopt;
        return *received;
    }

    events::EventBus bus_ = events::create_event_bus(events::event_bus_capacity);
    platform::BroadcastReceiver<events::AppEvent> events_ = bus_.subscribe();
    events::SubscriberHandle database_handler_ = events::start_database_event_handler(bus_);
    events::SubscriberHandle frontend_handler_ = events::start_frontend_event_handler(bus_, handle_);
    AppStatePtr state_;
    platform::TaskPool pool_{2};
    commands::CommandRouter router_{pool_.get_executor(), commands::command_table()};
};

}  // namespace sessalink::testing
