#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/app_handle.h"
#include "platform/notifier.h"
#include "platform/result.h"

namespace sessalink {

// Announces changes of `config.json` as a burst: the first change at once, later ones within the
// quiet period dropped (each restarting it), and one more announcement when the period has passed
// after a dropped change, so the last change of a burst is always told. Two announcements are
// never closer than the quiet period: a change that comes sooner after the last one waits for the
// trailing announcement.
class ChangeDebouncer {
public:
    using Clock = std::chrono::steady_clock;

    explicit ChangeDebouncer(Clock::duration quiet_period) : quiet_period_(quiet_period) {}

    // A change seen at `now`; true when it is to be announced now.
    bool on_change(Clock::time_point now);
    // When the trailing announcement is due, if one is owed.
    std::optional<Clock::time_point> trailing_due() const;
    // True when the owed trailing announcement is due at `now` (it is then no longer owed).
    bool take_trailing(Clock::time_point now);

private:
    Clock::duration quiet_period_;
    std::optional<Clock::time_point> last_change_;
    std::optional<Clock::time_point> last_announced_;
    bool trailing_owed_ = false;
};

struct ConfigWatcherOptions {
    std::chrono::steady_clock::duration quiet_period = std::chrono::milliseconds(500);
    // The pause after a notifier error.
    std::chrono::steady_clock::duration error_pause = std::chrono::seconds(5);
    // Called on the watch thread with every notification it reads, before it is filtered: a test
    // writes a file of its own and knows, once it is named here, that every change before it was
    // handled.
    std::function<void(const platform::FsEvent&)> on_notification;
};

// Keeps the watch alive; dropping it ends the watch and its thread.
class ConfigWatcherHandle {
public:
    ConfigWatcherHandle(std::unique_ptr<platform::Notifier> notifier, std::jthread thread);
    ConfigWatcherHandle(ConfigWatcherHandle&&) noexcept = default;
    ConfigWatcherHandle& operator=(ConfigWatcherHandle&&) noexcept = default;
    ~ConfigWatcherHandle();

private:
    std::unique_ptr<platform::Notifier> notifier_;
    std::jthread thread_;
};

// Watches the data folder (a save replaces config.json by a rename, so the file's own watch would
// be lost) and emits "config-changed" with a null payload to `window` when config.json is created,
// changed or removed. Fails with "Failed to get config file path: {e}" without a home folder, or
// with the notifier's error.
Result<ConfigWatcherHandle> start_config_watcher(AppHandlePtr window, const ConfigWatcherOptions& options = {});

}  // namespace sessalink
