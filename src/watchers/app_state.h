#pragma once

#include <memory>

#include "base/stoppable_threads.h"
#include "events/bus.h"

namespace sessalink {

// Declared only: the registry's and the queue's headers are more than most users of the state need.
class WatcherRegistry;
class UploadQueue;

// The state the shell manages for the commands; created once and never replaced.
struct AppState {
    std::shared_ptr<WatcherRegistry> watchers;
    std::shared_ptr<UploadQueue> upload_queue;
    events::EventBus event_bus;  // every watcher started gets its own copy
    // Last, so that its threads are joined before what they use goes.
    std::unique_ptr<StoppableThreads> waits = std::make_unique<StoppableThreads>();
};

using AppStatePtr = std::shared_ptr<AppState>;

}  // namespace sessalink
