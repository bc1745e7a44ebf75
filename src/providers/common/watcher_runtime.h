#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/notifier.h"
#include "records/watcher_status.h"
#include "upload_queue/queue_manager.h"

namespace sessalink {

// Runs one step of a provider watcher's loop. Running out of memory fails that step with an
// error in the provider's log instead of ending the thread, and with it the process.
void run_watch_step(std::string_view provider, const std::function<void()>& step);

// Where a watch loop writes its own lines, and what they say.
struct WatchLoopLog {
    std::function<void(std::string_view level, const std::string& message)> write;
    // Names the notifier in "{watch} channel disconnected" and "{watch} error: {error}".
    std::string_view watch = "File watcher";
    // INFO when the loop ends.
    std::string_view ended;
    // A channel that closes after the stop ends the loop as the stop does, logging `ended`. One
    // that closes while running logs the disconnection and, unless this is set, `ended` too.
    bool closed_after_stop_is_stop = false;
};

// What one provider's watch thread does with its notifier's news.
struct WatchHooks {
    std::string_view provider;  // the log a step that runs out of memory writes to
    std::chrono::milliseconds receive_timeout{5000};
    WatchLoopLog log;
    // A creation or a modification (and a removal with `removals_too`). Changes of one file that
    // arrive while a change is handled are handed on once, after it.
    std::function<void(const platform::FsEvent&)> on_change;
    bool removals_too = false;
    // An error the notifier met, such as lost events, after it is logged.
    std::function<void()> on_error;
    // Periodic work, after every change handed on, and after a wait that handed none on and did
    // not find the channel closed.
    std::function<void()> after_wait;
};

// A note the watch thread leaves for the watcher's status, which other threads read.
class WatchWarning {
public:
    void set(std::string text);
    std::optional<std::string> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

// A running provider watcher: its notifier, its watch thread, the running flag the thread checks
// before every wait, and the shared upload queue its status reports. Released in one order: the
// flag is cleared, the channel closed so that a waiting thread wakes at once, the thread joined,
// and then the rest (the notifier last) let go; so no watch thread outlives its runtime.
class WatcherRuntime {
public:
    // Starts the watch thread on the notifier's channel; the thread owns `hooks` and releases
    // them when it ends.
    WatcherRuntime(std::shared_ptr<platform::Notifier> notifier, std::shared_ptr<UploadQueue> upload_queue,
                   WatchHooks hooks, std::shared_ptr<const WatchWarning> warning = nullptr);
    WatcherRuntime(WatcherRuntime&& other) noexcept = default;
    WatcherRuntime& operator=(WatcherRuntime&& other) noexcept;
    ~WatcherRuntime();

    bool is_running() const { return running_ && running_->load(); }
    // The thread leaves after its current wait (or step). Safe to repeat.
    void clear_running() { running_->store(false); }
    const std::shared_ptr<UploadQueue>& upload_queue() const { return upload_queue_; }
    std::optional<std::string> warning() const { return warning_ ? warning_->get() : std::nullopt; }

private:
    void release();

    std::shared_ptr<std::atomic<bool>> running_;
    std::shared_ptr<platform::Notifier> notifier_;
    std::jthread thread_;
    std::shared_ptr<UploadQueue> upload_queue_;
    std::shared_ptr<const WatchWarning> warning_;
};

// The running flag with the application's upload counts (every provider's together).
WatcherStatus watcher_status(const WatcherRuntime& runtime);

}  // namespace sessalink
