/*
 * Runs the start-up sequence against the shell and builds the state that the application shares.
 * The event bus is created first and handed into that state, which the shell then receives to
 * manage. The upload queue is started while the state is being built.
 */
#include "setup.h"

#include <cstdio>
#include <mutex>

#include "data_dir.h"
#include "upload_queue/processor.h"

namespace sessalink {
namespace {

// Each seam below is the place where its subsystem plugs into the start-up order.

void init_logging_once() {
    static std::once_flag once;
    if (!ensure_logs_dir()) return;
    std::call_once(once, [] {});
}

void open_database() {}

void give_database_app_handle(const AppHandlePtr&) {}

std::shared_ptr<EventBusSender> create_event_bus() { return std::make_shared<EventBusSender>(); }

void start_bus_subscribers(const std::shared_ptr<EventBusSender>&, const AppHandlePtr&) {}

void auto_start_provider_watchers(const AppState&) {}

void start_config_watcher() {}

}  // namespace

AppStatePtr create_app_state(std::shared_ptr<EventBusSender> event_bus) {
    auto state = std::make_shared<AppState>();
    state->upload_queue = create_upload_queue();
    // A queue that fails to start is reported on stderr only; the state is still returned and
    // start-up goes on.
    if (auto started = start_upload_queue(state->upload_queue); !started)
        std::fprintf(stderr, "Failed to start upload queue processor: %s\n", started.error().c_str());
    state->watchers = std::make_shared<WatcherRegistry>();
    state->event_bus = std::move(event_bus);
    return state;
}

Status setup_app(ShellSetup& shell) {
    init_logging_once();
    open_database();
    const AppHandlePtr app = shell.app_handle();
    give_database_app_handle(app);
    auto bus = create_event_bus();
    start_bus_subscribers(bus, app);
    AppStatePtr state = create_app_state(bus);
    // The queue exists only once create_app_state has returned, so its app handle is set here.
    set_queue_app_handle(*state->upload_queue, app);
    auto_start_provider_watchers(*state);
    shell.manage(state);
    // By this point the shell already manages the state, so a missing window returns an error
    // without undoing the earlier steps.
    if (!shell.has_window("main")) return fail("Main window not found");
    start_config_watcher();
    return {};
}

Status confirm_database_open() { return fail("The database is not open"); }

}  // namespace sessalink
