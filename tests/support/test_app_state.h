#pragma once

#include "watchers/app_state.h"
#include "watchers/watcher_registry.h"

namespace sessalink::testing {

// The state as the set-up builds it, from the queue and bus a test gives; the queue's processor
// is left for the test to start.
AppStatePtr test_app_state(UploadQueuePtr queue = create_upload_queue(),
                           events::EventBus bus = events::create_event_bus(events::event_bus_capacity));

}  // namespace sessalink::testing
