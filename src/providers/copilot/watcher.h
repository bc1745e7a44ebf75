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

namespace sessalink::providers::copilot {

struct CopilotWatchOptions {
    std::chrono::milliseconds receive_timeout{5000};
};

// Watches the whole session-state folder, session folders included (the project list is not
// used). Every created or changed events file is converted and announced on the bus; one that only
// grew has only its appended events converted.
Result<WatcherRuntime> start_copilot_monitoring(std::vector<std::string> projects,
                                                std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus);
Result<WatcherRuntime> start_copilot_monitoring_with(const std::vector<std::string>& projects,
                                                     std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus,
                                                     CopilotWatchOptions options);


// Clears the running flag; the thread leaves at its next check. Safe to repeat.
void stop_copilot_monitoring(WatcherRuntime& watcher);

}  // namespace sessalink::providers::copilot
