#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "events/bus.h"
#include "settings/sessalink_config.h"
#include "watcher_registry.h"

namespace sessalink {

// Stand-in for the upload queue until its module lands; the commands reach it through the shared
// pointer below.
struct UploadQueue {
    std::mutex config_mutex;
    std::optional<SessalinkConfig> config;
};

// Replaces the queue's copy of the account settings.
inline void set_queue_config(UploadQueue& queue, SessalinkConfig config) {
    std::lock_guard lock(queue.config_mutex);
    queue.config = std::move(config);
}

// The state the shell manages for the commands; created once and never replaced.
struct AppState {
    std::shared_ptr<WatcherRegistry> watchers;
    std::shared_ptr<UploadQueue> upload_queue;
    events::EventBus event_bus;  // every watcher started gets its own copy
};

using AppStatePtr = std::shared_ptr<AppState>;

}  // namespace sessalink
