/*
 * Moves the given queue and bus into a shared AppState with a newly made watcher registry, so
 * separate calls share no registry.
 */
#include "support/test_app_state.h"

namespace sessalink::testing {

AppStatePtr test_app_state(UploadQueuePtr queue, events::EventBus bus) {
    return std::make_shared<AppState>(AppState{
        .watchers = std::make_shared<WatcherRegistry>(),
        .upload_queue = std::move(queue),
        .event_bus = std::move(bus),
    });
}

}  // namespace sessalink::testing
