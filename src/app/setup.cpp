/*
 * Starts the application's services in a fixed order, hands them to the shell, and stops the
 * background work at the end. setup_app opens logging and the database, subscribes to a new event
 * bus, builds the shared state with its upload queue, and then starts the watchers. Failures of
 * the database, the queue or the settings watcher are reported and the start goes on; only a
 * missing main window makes setup_app return an error.
 */
#include "app/setup.h"

#include <fmt/format.h>

#include <chrono>
#include <iostream>

#include "base/data_dir.h"
#include "base/stopping.h"
#include "database/connection.h"
#include "events/handlers.h"
#include "logs/app_log.h"
#include "logs/logging.h"
#include "upload_queue/processor.h"
#include "upload_queue/validation.h"
#include "watchers/provider_registry.h"
#include "watchers/settings_watcher.h"
#include "watchers/watcher_startup.h"

namespace sessalink {
namespace {

const Logger startup_log{"sessalink_desktop"};

void open_database() {
    if (auto opened = database::init_database(); !opened)
        startup_log.error(fmt::format("Failed to initialize database: {}", opened.error()));
}

void start_bus_subscribers(ShellSetup& shell, const events::EventBus& bus, const AppHandlePtr& app) {
    shell.keep(std::make_shared<events::SubscriberHandle>(events::start_database_event_handler(bus)));
    shell.keep(std::make_shared<events::SubscriberHandle>(events::start_frontend_event_handler(bus, app)));
}

void start_settings_watcher(ShellSetup& shell, AppHandlePtr app) {
    auto watcher = start_config_watcher(std::move(app));
    if (!watcher) {
        startup_log.warn(fmt::format("Failed to start config file watcher: {}", watcher.error()));
        return;
    }
    shell.keep(std::make_shared<ConfigWatcherHandle>(std::move(*watcher)));
}

// Temporaries of writers killed in an earlier run would otherwise stay for ever.
void remove_abandoned_temporaries(std::chrono::system_clock::time_point started) {
    if (const std::size_t removed = sweep_abandoned_temporaries(started); removed > 0)
        startup_log.info(fmt::format("Removed {} temporary files left by an earlier run", removed));
}

}  // namespace

void stop_background_work(AppState& state) {
    state.waits->stop_all();
    if (state.watchers) {
        // The registry's lock is a temporary that ends with this statement, so it is free again
        // when the watchers are released below.
        auto running = state.watchers->lock().take_all();
        running.clear();  // each released outside the registry's lock
    }
    if (state.upload_queue) state.upload_queue->stop_processor();
}

AppStatePtr create_app_state(events::EventBus event_bus) {
    // Done before the queue starts, so its processor does not run while the folders are still
    // unset.
    allow_session_folders(provider_session_folders());
    auto queue = create_upload_queue();
    if (auto started = start_upload_queue(queue); !started)
        std::cerr << fmt::format("Failed to start upload queue processor: {}\n", started.error());
    return std::make_shared<AppState>(AppState{
        .watchers = std::make_shared<WatcherRegistry>(),
        .upload_queue = std::move(queue),
        .event_bus = std::move(event_bus),
    });
}

Status setup_app(ShellSetup& shell) {
    // Taken before anything else, so that files this run writes carry a later time than the one
    // the sweep gets.
    const auto started = std::chrono::system_clock::now();
    start_logging();
    remove_abandoned_temporaries(started);
    open_database();
    // A page query can run for seconds; the stop must not wait for it.
    on_application_stop(database::interrupt_page_query);
    const AppHandlePtr app = shell.app_handle();
    database::set_app_handle(app);
    events::EventBus bus = events::create_event_bus(events::event_bus_capacity);
    // The subscribers are in place before the watchers start, so the first events find a listener.
    start_bus_subscribers(shell, bus, app);
    AppStatePtr state = create_app_state(bus);
    set_queue_app_handle(*state->upload_queue, app);
    auto_start_provider_watchers(*state, BackgroundStarts::after_others);
    shell.manage(state);
    // By now the services run and the shell has the state, so a caller that gets this error still
    // has them to stop.
    if (!shell.has_window("main")) return fail("Main window not found");
    start_settings_watcher(shell, app);
    return {};
}

// Takes the connection only to learn whether it can be had; the lock is given back on return.
Status confirm_database_open() {
    auto connection = database::lock_connection();
    if (connection) return {};
    return std::unexpected(std::move(connection.error()));
}

}  // namespace sessalink
