#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "platform/notifier.h"
#include "records/watcher_status.h"
#include "upload_queue/queue_manager.h"

namespace sessalink {

// A started Gemini, OpenCode or Copilot watcher: its notifier, its thread, the shared upload queue
// (for the status reply) and the running flag that the thread checks before every wait.
// Releasing the state releases the notifier first, which closes the thread's channel, and then
// joins the thread, so no watcher thread outlives its state.
struct ProviderWatcherState {
    ProviderWatcherState(std::unique_ptr<platform::Notifier> notifier, std::jthread thread,
                         std::shared_ptr<UploadQueue> upload_queue, std::shared_ptr<std::atomic<bool>> running);
    ProviderWatcherState(ProviderWatcherState&&) noexcept = default;
    ProviderWatcherState& operator=(ProviderWatcherState&&) noexcept = default;
    ~ProviderWatcherState();

    std::unique_ptr<platform::Notifier> notifier;
    std::jthread thread;
    std::shared_ptr<UploadQueue> upload_queue;
    std::shared_ptr<std::atomic<bool>> running;
};

// The watcher's running flag with the application's upload counts (all providers together).
WatcherStatus build_watcher_status(const ProviderWatcherState& state);

}  // namespace sessalink
