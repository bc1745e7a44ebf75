#pragma once

#include <memory>

#include "events/bus.h"
#include "upload_queue/queue_manager.h"
#include "watchers/watcher_registry.h"

namespace sessalink {

// The state the shell manages for the commands; created once and never replaced.
struct AppState {
    std::shared_ptr<WatcherRegistry> watchers;
    std::shared_ptr<UploadQueue> upload_queue;
    events::EventBus event_bus;  // every watcher started gets its own copy
};

using AppStatePtr = std::shared_ptr<AppState>;

}  // namespace sessalink
