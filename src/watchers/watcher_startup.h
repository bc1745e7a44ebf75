#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/bus.h"
#include "platform/result.h"
#include "records/project_info.h"
#include "watchers/app_state.h"
#include "watchers/provider_registry.h"
#include "watchers/watcher_registry.h"

namespace sessalink {

// A provider's watcher start: given the projects to watch, the shared upload queue and a sending
// handle of the bus, a running watcher or an error text.
using WatcherStart = std::function<Result<WatcherHandle>(
    std::vector<std::string> projects, std::shared_ptr<UploadQueue> upload_queue, events::EventBus event_bus)>;

// Starts one provider's watcher with a new reference to the state's upload queue and a copy of its
// bus. An id that names no provider gives "{id} watcher is not available".
Result<WatcherHandle> start_provider_watcher(std::string_view provider_id, std::vector<std::string> projects,
                                             const AppState& state);

// When the providers that start in the background (their start lists a whole storage) start.
enum class BackgroundStarts {
    in_turn,       // in their order among the others
    after_others,  // in their order, on a thread of the state's waits once the others are
};

// Hands the account settings to the upload queue, then starts and registers the watcher of every
// enabled provider whose folder and projects are there. Logs what fails; never fails itself. The
// application's start-up starts the background ones after the others, so as not to wait for them.
void auto_start_provider_watchers(AppState& state, BackgroundStarts background = BackgroundStarts::in_turn);

// Follows a saved change of one provider's `enabled`: when it is on and no watcher of the provider
// is registered or being started in the background, starts and registers one as the start-up does
// (logging what fails); when it is off, stops and releases the registered one (or the one a
// background start registers meanwhile). It never waits for another provider's background start.
void follow_provider_enabled(std::string_view provider_id, AppState& state);

// Holds the provider's start lock: one start or stop of its watcher at a time, while the other
// providers start and stop meanwhile.
std::unique_lock<std::mutex> lock_provider_starts(std::string_view provider_id);

// Takes the provider's watcher out of the registry, then stops and releases it (its thread
// joined, after the conversion it is in) outside the registry's lock.
void stop_registered_watcher(std::string_view provider_id, AppState& state);

#ifdef SESSALINK_TEST_HOOKS
// Stands in for one provider's start function while it lives (test builds only); nests and restores.
class ScopedWatcherStart {
public:
    ScopedWatcherStart(std::string_view provider_id, WatcherStart start);
    ~ScopedWatcherStart();
    ScopedWatcherStart(const ScopedWatcherStart&) = delete;
    ScopedWatcherStart& operator=(const ScopedWatcherStart&) = delete;

private:
    std::string provider_id_;
    std::optional<WatcherStart> previous_;
};
#endif

}  // namespace sessalink
