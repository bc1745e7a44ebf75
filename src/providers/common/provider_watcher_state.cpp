/*
 * Ends a watcher's thread in a safe order and reports its status.
 */
#include "providers/common/provider_watcher_state.h"

#include <utility>

#include "database/upload_state.h"

namespace sessalink {

ProviderWatcherState::ProviderWatcherState(std::unique_ptr<platform::Notifier> notifier, std::jthread thread,
                                           std::shared_ptr<UploadQueue> upload_queue,
                                           std::shared_ptr<std::atomic<bool>> running)
    : notifier(std::move(notifier)),
      thread(std::move(thread)),
      upload_queue(std::move(upload_queue)),
      running(std::move(running)) {}

// Members are destroyed in reverse order, so `thread` would be joined while `notifier` still held
// the channel open, and a waiting thread could block the join. The body runs before that.
ProviderWatcherState::~ProviderWatcherState() {
    notifier.reset();  // closes the channel, so the thread stops waiting before it is joined
}

WatcherStatus build_watcher_status(const ProviderWatcherState& state) {
    // A state that was moved from has null pointers: it reads as not running, with 0 processing.
    const bool running = state.running && state.running->load();
    const database::UploadCounts counts =
        database::get_upload_status(state.upload_queue ? state.upload_queue->processing() : 0);
    return {running, counts.pending, counts.processing, counts.failed};
}

}  // namespace sessalink
