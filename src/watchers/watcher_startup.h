#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "events/bus.h"
#include "platform/result.h"
#include "records/project_info.h"
#include "state/app_state.h"
#include "watchers/watcher_registry.h"

namespace sessalink {

// A provider's watcher start: given the projects to watch, the shared upload queue and a sending
// handle of the bus, a running watcher or an error text.
using WatcherStart = std::function<Result<WatcherHandle>(
    std::vector<std::string> projects, std::shared_ptr<UploadQueue> upload_queue, events::EventBus event_bus)>;

// Wraps a provider's start and stop functions: `start` gives Result<Watcher> from the three
// arguments, `stop` takes Watcher&.
template <auto start, auto stop>
WatcherStart watcher_start() {
    return [](std::vector<std::string> projects, std::shared_ptr<UploadQueue> upload_queue,
              events::EventBus event_bus) -> Result<WatcherHandle> {
        auto watcher = start(std::move(projects), std::move(upload_queue), std::move(event_bus));
        if (!watcher) return std::unexpected(std::move(watcher.error()));
        return WatcherHandle(std::move(*watcher), [](auto& value) { stop(value); });
    };
}

// Which folder the start-up checks before it lists a provider's projects.
enum class DirectoryCheck {
    none,            // the start function checks its own folders
    home_directory,  // the configured home directory
    cursor_chats,    // the fixed "~/.cursor/chats"
};

struct ProviderWatcher {
    std::string_view id;
    std::string_view name;  // as log lines show it
    DirectoryCheck check;
};

// The six providers in the order the start-up handles them.
std::span<const ProviderWatcher> provider_watchers();

// The text that names a listed project in `selectedProjects` and in a watcher's project list:
// the hash folder (`path`) for gemini-code, the `name` for the others.
const std::string& selection_key(std::string_view provider_id, const ProjectInfo& project);

// Starts one provider's watcher with a new reference to the state's upload queue and a copy of its
// bus. A provider whose module has no start function gives "{Name} watcher is not available".
Result<WatcherHandle> start_provider_watcher(std::string_view provider_id, std::vector<std::string> projects,
                                             const AppState& state);

// Hands the account settings to the upload queue, then starts and registers the watcher of every
// enabled provider whose folder and projects are there. Logs what fails; never fails itself.
void auto_start_provider_watchers(AppState& state);

// Stands in for one provider's start function while it lives (tests only); nests and restores.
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

}  // namespace sessalink
