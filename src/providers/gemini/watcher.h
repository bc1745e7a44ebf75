#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "events/bus.h"
#include "platform/result.h"
#include "providers/common/watcher_runtime.h"
#include "upload_queue/queue_manager.h"

namespace sessalink::providers::gemini {

struct GeminiWatchOptions {
    std::chrono::milliseconds receive_timeout{5000};
};

// Watches the chats folder of each given project key (its hash folder under `<home>/tmp`), not
// the saved selection. Existing sessions are not imported; every created or changed chat file is
// converted whole and announced on the bus.
Result<WatcherRuntime> start_gemini_monitoring(std::vector<std::string> projects,
                                               std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus);
Result<WatcherRuntime> start_gemini_monitoring_with(const std::vector<std::string>& projects,
                                                    std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus,
                                                    GeminiWatchOptions options);


// Clears the running flag; the thread leaves at its next check. Safe to repeat.
void stop_gemini_monitoring(WatcherRuntime& watcher);

}  // namespace sessalink::providers::gemini
