/*
 * Runs a thread that reads the notifier's events for the data folder, keeps those that concern
 * config.json and lets a ChangeDebouncer decide whether to tell the window now or later. The
 * debouncer belongs to that thread alone and needs no lock; it is handed the time with each call.
 * The handle owns the notifier and the thread, and ends them in that order.
 */
#include "watchers/settings_watcher.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/data_dir.h"
#include "platform/threads.h"

namespace sessalink {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view config_changed_event = "config-changed";

bool is_folder(const fs::path& path) {
    std::error_code ec;
    // With the error code, a path that is gone or unreadable gives false instead of an exception.
    return fs::is_directory(path, ec);
}

// The file itself, or the data folder when the notifier names the folder.
bool names_config(const platform::FsEvent& event, const fs::path& config_path) {
    for (const auto& path : event.paths) {
        if (path == config_path) return true;
        if (path == config_path.parent_path() && is_folder(path)) return true;
    }
    return false;
}

// Waits for the pause unless the handle is being dropped.
void pause(const std::stop_token& stop, std::chrono::steady_clock::duration length) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // Nothing notifies this condition and its predicate stays false, so only the stop request or
    // the elapsed time ends the wait.
    never.wait_for(lock, stop, length, [] { return false; });
}

void run_config_watcher(const std::stop_token& stop, platform::NotificationChannel& events, const fs::path& config_path,
                        AppHandle& window, const ConfigWatcherOptions& options) {
    ChangeDebouncer debouncer(options.quiet_period);
    const auto announce = [&] { window.emit(config_changed_event, nullptr); };
    while (!stop.stop_requested()) {
        const auto due = debouncer.trailing_due();
        // Without an owed announcement the wait has no time limit; with one it lasts until that is
        // due.
        auto result = due ? events.recv_timeout(*due - ChangeDebouncer::Clock::now()) : events.recv();
        if (!result) {
            if (result.error() == platform::RecvError::closed) return;
            // The clock is read again, so a wait that ended a little early announces nothing and
            // the loop waits for the rest.
            if (debouncer.take_trailing(ChangeDebouncer::Clock::now())) announce();
            continue;
        }
        if (!*result) {
            std::fputs(fmt::format("File watcher error: {}\n", result->error()).c_str(), stderr);
            // Keeps a notifier that fails repeatedly from filling the log; an owed announcement is
            // held up for as long.
            pause(stop, options.error_pause);
            continue;
        }
        if (options.on_notification) options.on_notification(**result);
        if (!names_config(**result, config_path)) continue;
        if (debouncer.on_change(ChangeDebouncer::Clock::now())) announce();
    }
}

}  // namespace

// With a quiet period of 500 ms, a change at 0 is announced and those at 200 and 400 are held,
// making the trailing one due at 900. If it is taken then, a change at 1000 is 600 after the last
// change but only 100 after the announcement, so it is held until 1500.
bool ChangeDebouncer::on_change(Clock::time_point now) {
    const bool within_burst = last_change_ && now - *last_change_ < quiet_period_;
    const bool announced_lately = last_announced_ && now - *last_announced_ < quiet_period_;
    last_change_ = now;
    // Assigned afresh on each change: one that arrives after the due time, before the trailing
    // announcement was taken, is announced at once and settles what was owed.
    trailing_owed_ = within_burst || announced_lately;
    if (trailing_owed_) return false;
    last_announced_ = now;
    return true;
}

std::optional<ChangeDebouncer::Clock::time_point> ChangeDebouncer::trailing_due() const {
    if (!trailing_owed_) return std::nullopt;
    // Both times are set whenever an announcement is owed, because the very first change is always
    // announced.
    return std::max(*last_change_, *last_announced_) + quiet_period_;
}

bool ChangeDebouncer::take_trailing(Clock::time_point now) {
    const auto due = trailing_due();
    if (!due || now < *due) return false;
    trailing_owed_ = false;
    // Counts as an announcement, so a change soon after it is held as well.
    last_announced_ = now;
    return true;
}

ConfigWatcherHandle::ConfigWatcherHandle(std::unique_ptr<platform::Notifier> notifier, std::jthread thread)
    : notifier_(std::move(notifier)), thread_(std::move(thread)) {}

ConfigWatcherHandle::~ConfigWatcherHandle() {
    // Releasing the notifier closes its channel, which ends the thread's wait.
    notifier_.reset();
    // A handle that was moved from has no thread to join.
    if (thread_.joinable()) {
        // The stop request is what cuts short an error pause, which does not watch the channel.
        thread_.request_stop();
        thread_.join();
    }
}

Result<ConfigWatcherHandle> start_config_watcher(AppHandlePtr window, const ConfigWatcherOptions& options) {
    auto data_dir = get_data_dir();
    if (!data_dir) return fail(fmt::format("Failed to get config file path: {}", data_dir.error()));
    const fs::path config_path = *data_dir / "config.json";

    auto notifier = platform::create_notifier({.poll_interval = std::chrono::seconds(1), .compare_contents = false});
    if (!notifier) return std::unexpected(notifier.error());
    // The watch is in place before the thread starts, so a failure here leaves no thread to end.
    if (auto watched = (*notifier)->watch(*data_dir, platform::WatchMode::non_recursive); !watched)
        return std::unexpected(watched.error());

    // The thread keeps its own path, options and window pointer and refers to nothing in the
    // handle, which can therefore be moved while it runs.
    std::jthread thread([events = (*notifier)->events(), config_path, window = std::move(window),
                         options](const std::stop_token& stop) {
        platform::name_this_thread("settings-watch");
        run_config_watcher(stop, *events, config_path, *window, options);
    });
    return ConfigWatcherHandle(std::move(*notifier), std::move(thread));
}

}  // namespace sessalink
