#include "providers/common/watcher_runtime.h"

#include <algorithm>
#include <deque>
#include <new>

#include <fmt/format.h>

#include "database/upload_state.h"
#include "logs/logging.h"
#include "platform/threads.h"

namespace sessalink {
namespace {

bool is_handed_on(const platform::FsEvent& event, bool removals_too) {
    return removals_too || event.kind == platform::EventKind::create || event.kind == platform::EventKind::modify;
}

// The changes still to hand on, at most one per file (per path list): changes of a file that
// arrive while an earlier one is being converted become one follow-up conversion, which reads
// every byte they wrote.
class PendingChanges {
public:
    void add(platform::FsEvent event) {
        auto same = std::find_if(changes_.begin(), changes_.end(),
                                 [&](const platform::FsEvent& pending) { return pending.paths == event.paths; });
        if (same == changes_.end()) {
            changes_.push_back(std::move(event));
        } else if (!(same->kind == platform::EventKind::create && event.kind == platform::EventKind::modify)) {
            same->kind = event.kind;  // the latest news, but a new file stays new when written
        }
    }
    bool empty() const { return changes_.empty(); }
    platform::FsEvent take_first() {
        platform::FsEvent first = std::move(changes_.front());
        changes_.pop_front();
        return first;
    }

private:
    std::deque<platform::FsEvent> changes_;
};

void log_error(const WatchHooks& hooks, const std::string& error) {
    hooks.log.write("ERROR", fmt::format("{} error: {}", hooks.log.watch, error));
    if (hooks.on_error) hooks.on_error();
}

// Moves what is already waiting on the channel into `pending`; errors are logged at once.
void collect_waiting(platform::NotificationChannel& channel, const WatchHooks& hooks, PendingChanges& pending) {
    while (auto received = channel.try_recv()) {
        if (!*received) log_error(hooks, received->error());
        else if (is_handed_on(**received, hooks.removals_too)) pending.add(std::move(**received));
    }
}

void run_after_wait(const WatchHooks& hooks) {
    if (hooks.after_wait) run_watch_step(hooks.provider, hooks.after_wait);
}

// Hands on every pending change, taking in what arrives meanwhile; the periodic work follows
// each of them (or the wait alone when there was none), so a steady stream of changes never
// holds it back.
void hand_on(platform::NotificationChannel& channel, const std::atomic<bool>& running, const WatchHooks& hooks,
             PendingChanges& pending) {
    collect_waiting(channel, hooks, pending);
    if (pending.empty()) run_after_wait(hooks);
    while (!pending.empty() && running.load()) {
        const platform::FsEvent change = pending.take_first();
        run_watch_step(hooks.provider, [&] { hooks.on_change(change); });
        run_after_wait(hooks);
        collect_waiting(channel, hooks, pending);
    }
}

void run_watch_loop(platform::NotificationChannel& channel, const std::atomic<bool>& running, const WatchHooks& hooks) {
    const WatchLoopLog& log = hooks.log;
    PendingChanges pending;
    while (running.load()) {
        auto received = channel.recv_timeout(hooks.receive_timeout);
        if (!received && received.error() == platform::RecvError::closed) {
            if (!running.load()) break;  // the stop closes the channel
            log.write("ERROR", fmt::format("{} channel disconnected", log.watch));
            if (log.closed_after_stop_is_stop) return;
            break;
        }
        if (received && !*received) {
            log_error(hooks, received->error());
        } else if (received && is_handed_on(**received, hooks.removals_too)) {
            pending.add(std::move(**received));
        }
        hand_on(channel, running, hooks, pending);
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

void WatchWarning::set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

std::optional<std::string> WatchWarning::get() const {
    std::lock_guard lock(mutex_);
    return text_;
}

WatcherRuntime::WatcherRuntime(std::shared_ptr<platform::Notifier> notifier, std::shared_ptr<UploadQueue> upload_queue,
                               WatchHooks hooks, std::shared_ptr<const WatchWarning> warning)
    : running_(std::make_shared<std::atomic<bool>>(true)),
      notifier_(std::move(notifier)),
      upload_queue_(std::move(upload_queue)),
      warning_(std::move(warning)) {
    thread_ = std::jthread([channel = notifier_->events(), running = running_, hooks = std::move(hooks)] {
        platform::name_this_thread(fmt::format("watch-{}", hooks.provider));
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
        warning_ = std::move(other.warning_);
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
    return {runtime.is_running(), counts.pending, counts.processing, counts.failed, runtime.warning()};
}

}  // namespace sessalink
