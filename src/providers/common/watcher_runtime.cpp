#include "providers/common/watcher_runtime.h"

#include <new>

#include <fmt/format.h>

#include "database/upload_state.h"
#include "logs/logging.h"

namespace sessalink {
namespace {

bool is_handed_on(const platform::FsEvent& event, bool removals_too) {
    return removals_too || event.kind == platform::EventKind::create || event.kind == platform::EventKind::modify;
}

void run_watch_loop(platform::NotificationChannel& channel, const std::atomic<bool>& running, const WatchHooks& hooks) {
    const WatchLoopLog& log = hooks.log;
    while (running.load()) {
        auto received = channel.recv_timeout(hooks.receive_timeout);
        if (!received && received.error() == platform::RecvError::closed) {
            if (log.closed_after_stop_is_stop && !running.load()) break;
            log.write("ERROR", fmt::format("{} channel disconnected", log.watch));
            if (log.closed_after_stop_is_stop) return;
            break;
        }
        if (received && !*received) {
            log.write("ERROR", fmt::format("{} error: {}", log.watch, received->error()));
        } else if (received && is_handed_on(**received, hooks.removals_too)) {
            run_watch_step(hooks.provider, [&] { hooks.on_change(**received); });
        }
        if (hooks.after_wait) run_watch_step(hooks.provider, hooks.after_wait);
    }
    log.write("INFO", std::string(log.ended));
}

}  // namespace

void run_watch_step(std::string_view provider, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        write_provider_log_or_print(provider, "ERROR",
                                    "Out of memory while converting a changed file; the change is skipped");
    }
}

WatcherRuntime::WatcherRuntime(std::shared_ptr<platform::Notifier> notifier, std::shared_ptr<UploadQueue> upload_queue,
                               WatchHooks hooks)
    : running_(std::make_shared<std::atomic<bool>>(true)),
      notifier_(std::move(notifier)),
      upload_queue_(std::move(upload_queue)) {
    thread_ = std::jthread([channel = notifier_->events(), running = running_, hooks = std::move(hooks)] {
        run_watch_loop(*channel, *running, hooks);
    });
}

WatcherRuntime& WatcherRuntime::operator=(WatcherRuntime&& other) noexcept {
    if (this != &other) {
        release();
        running_ = std::move(other.running_);
        notifier_ = std::move(other.notifier_);
        thread_ = std::move(other.thread_);
        upload_queue_ = std::move(other.upload_queue_);
    }
    return *this;
}

WatcherRuntime::~WatcherRuntime() { release(); }

void WatcherRuntime::release() {
    if (!notifier_) return;  // moved from
    running_->store(false);
    notifier_->events()->close();  // wakes the thread, which may still hold the notifier
    if (thread_.joinable()) thread_.join();
    notifier_.reset();
    upload_queue_.reset();
}

WatcherStatus watcher_status(const WatcherRuntime& runtime) {
    const database::UploadCounts counts = database::get_upload_status(
        runtime.upload_queue() ? runtime.upload_queue()->processing() : 0);
    return {runtime.is_running(), counts.pending, counts.processing, counts.failed};
}

}  // namespace sessalink
