#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "events/bus.h"
#include "platform/notifier.h"
#include "platform/result.h"
#include "records/watcher_status.h"
#include "upload_queue/queue_manager.h"

namespace sessalink::providers::codex {

struct CodexWatchOptions {
    std::chrono::milliseconds receive_timeout{5000};
    std::chrono::milliseconds poll_interval{2000};
};

// A running Codex watcher. Releasing it stops it, closes the notification channel so the watch
// thread stops waiting, waits for that thread and then releases the notifier.
class CodexWatcher {
public:
    CodexWatcher(std::shared_ptr<platform::Notifier> notifier, std::jthread thread,
                 std::shared_ptr<UploadQueue> queue, std::shared_ptr<std::atomic<bool>> running);
    CodexWatcher(CodexWatcher&&) noexcept = default;
    CodexWatcher& operator=(CodexWatcher&&) noexcept = delete;
    ~CodexWatcher();

    bool is_running() const { return running_->load(); }
    void clear_running() { running_->store(false); }
    const std::shared_ptr<UploadQueue>& queue() const { return queue_; }

private:
    std::shared_ptr<platform::Notifier> notifier_;
    std::jthread thread_;
    std::shared_ptr<UploadQueue> queue_;
    std::shared_ptr<std::atomic<bool>> running_;
};

// Polls the day folders under `<homeDirectory>/sessions` of the saved `codex` settings, and the
// year and month folders so that day folders made later are watched too; the `projects` list is
// accepted and not read. Existing sessions are converted only when they change.
Result<CodexWatcher> start_codex_monitoring(std::vector<std::string> projects, std::shared_ptr<UploadQueue> queue,
                                            events::EventBus bus);
Result<CodexWatcher> start_codex_monitoring_with(std::shared_ptr<UploadQueue> queue, events::EventBus bus,
                                                 CodexWatchOptions options);

// Clears the running flag; the thread leaves after its current wait. Safe to repeat.
void stop_codex_monitoring(CodexWatcher& watcher);

WatcherStatus codex_watcher_status(const CodexWatcher& watcher);

// The session id of a rollout file: a 36-character window of five hyphen-joined parts of its
// name made of hex digits and hyphens, else the "sessionId" (or "payload"."id") of one of its
// first 10 lines that is safe as a file name.
std::optional<std::string> extract_codex_session_id(const std::filesystem::path& file);

}  // namespace sessalink::providers::codex
