#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "events/bus.h"
#include "platform/result.h"
#include "providers/common/watcher_runtime.h"

namespace sessalink::providers::claude {

struct ClaudeWatchOptions {
    std::chrono::milliseconds receive_timeout{5000};
};

// Watches the project folders the saved `claude-code` settings name; for "ALL" the whole projects
// folder, so a project folder made later is watched and its sessions converted. The `projects`
// list is accepted and not read. Existing sessions are not imported.
Result<WatcherRuntime> start_claude_monitoring(std::vector<std::string> projects, std::shared_ptr<UploadQueue> queue,
                                               events::EventBus bus);
Result<WatcherRuntime> start_claude_monitoring_with(std::shared_ptr<UploadQueue> queue, events::EventBus bus,
                                                    ClaudeWatchOptions options);

// Clears the running flag; the thread leaves after its current wait. Safe to repeat.
void stop_claude_monitoring(WatcherRuntime& watcher);

}  // namespace sessalink::providers::claude
