#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "upload_queue/queue_manager.h"

namespace sessalink {

// Stand-ins for the subsystems that later land (watchers, event bus); each keeps the
// shape the commands reach: shared pointers that live for the whole run.
struct WatcherHandle {};

struct WatcherRegistry {
    std::mutex mutex;
    std::map<std::string, WatcherHandle> watchers;
};

struct EventBusSender {};

// The state the shell manages for the commands; created once and never replaced.
struct AppState {
    std::shared_ptr<WatcherRegistry> watchers;
    std::shared_ptr<UploadQueue> upload_queue;
    std::shared_ptr<EventBusSender> event_bus;
};

using AppStatePtr = std::shared_ptr<AppState>;

}  // namespace sessalink
