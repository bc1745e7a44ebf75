#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "events/bus.h"
#include "platform/notifier.h"
#include "platform/result.h"
#include "records/watcher_status.h"
#include "upload_queue/queue_manager.h"

namespace sessalink::providers::claude {

struct ClaudeWatchOptions {
    std::chrono::milliseconds receive_timeout{5000};
};

// A running Claude Code watcher. Releasing it closes the notifier, whose channel then wakes the
// watch thread, and waits for that thread to end.
class ClaudeWatcher {
public:
    ClaudeWatcher(std::unique_ptr<platform::Notifier> notifier, std::jthread thread,
                  std::shared_ptr<UploadQueue> queue, std::shared_ptr<std::atomic<bool>> running);
    ClaudeWatcher(ClaudeWatcher&&) noexcept = default;
    ClaudeWatcher& operator=(ClaudeWatcher&&) noexcept = default;
    ~ClaudeWatcher();

    bool is_running() const { return running_->load(); }
    void clear_running() { running_->store(false); }
    const std::shared_ptr<UploadQueue>& queue() const { return queue_; }

private:
    std::unique_ptr<platform::Notifier> notifier_;
    std::jthread thread_;
    std::shared_ptr<UploadQueue> queue_;
    std::shared_ptr<std::atomic<bool>> running_;
};

// Watches the project folders the saved `claude-code` settings name (every folder for "ALL"); the
// `projects` list is accepted and not read. Existing sessions are not imported.
Result<ClaudeWatcher> start_claude_monitoring(std::vector<std::string> projects, std::shared_ptr<UploadQueue> queue,
                                              events::EventBus bus);
Result<ClaudeWatcher> start_claude_monitoring_with(std::shared_ptr<UploadQueue> queue, events::EventBus bus,
                                                   ClaudeWatchOptions options);

// Clears the running flag; the thread leaves after its current wait. Safe to repeat.
void stop_claude_monitoring(ClaudeWatcher& watcher);

WatcherStatus claude_watcher_status(const ClaudeWatcher& watcher);

}  // namespace sessalink::providers::claude
