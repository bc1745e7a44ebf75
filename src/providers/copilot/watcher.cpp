/*
 * Watches the session-state folder and answers a change by refreshing the session's canonical copy
 * and publishing an event for it. start_copilot_monitoring_with checks the config and the folders,
 * sets up the watch and hands the notifier to a WatcherRuntime together with hooks. Their
 * on_change passes each notification to a WatchLoop, which picks out events files, converts
 * through write_canonical_copy, publishes and then logs. The loop keeps state between
 * notifications: the last copy size by session, and the growth state by file.
 */
#include "providers/copilot/watcher.h"

#include <utility>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "base/provider_ids.h"
#include "logs/logging.h"
#include "providers/common/provider_lists.h"
#include "providers/common/recent_states.h"
#include "providers/common/tracked_files.h"
#include "providers/copilot/parser.h"
#include "providers/copilot/session_cache.h"
#include "settings/provider_config.h"

namespace sessalink::providers::copilot {
namespace fs = std::filesystem;

namespace {

// In bytes of the canonical copy, not of the events file; it decides only whether a change is
// logged, not whether it is published.
constexpr std::uint64_t kLoggedGrowth = 1024;
// Sessions whose copies grow by their appended events alone; each keeps a spare of its copy on disk.
constexpr std::size_t kFollowedSessions = 16;

void log(std::string_view level, const std::string& message) {
    write_provider_log_or_print(provider_id::github_copilot, level, message);
}

// Handles one notification at a time without locking, so its calls must not overlap.
class WatchLoop {
public:
    WatchLoop(fs::path session_state, events::EventBus bus)
        : session_state_(std::move(session_state)), bus_(std::move(bus)) {}

    // The first events file of the notification that converts; the paths after it are not looked at.
    void handle(const platform::FsEvent& event) {
        for (const fs::path& file : event.paths) {
            const auto session_id = copilot_session_id(file, session_state_);
            if (!session_id) continue;
            if (process(file, *session_id)) return;
        }
    }

private:
    bool process(const fs::path& file, const std::string& session_id) {
        // Keyed by file and not by session id: `<id>.jsonl` and `<id>/events.jsonl` share an id,
        // but a resume point holds for one file alone.
        auto copy = write_canonical_copy(file, session_id, growing_.at(file.string()));
        if (!copy) {
            log("ERROR", fmt::format("Failed to convert to canonical format: {}", copy.error()));
            // False lets `handle` try the next path of the notification.
            return false;
        }
        const std::uint64_t size = get_file_size(*copy).value_or(0);
        // Asked before track_file, after which the session counts as tracked.
        const bool known = is_tracked_file(sessions_, session_id);
        TrackedFile& tracked = track_file(sessions_, session_id, size);
        // The first comparison keeps the unsigned subtraction from wrapping when the copy shrank.
        // Growth is measured from the previous notification, so small steps do not add up: 10000
        // to 10500 to 11100 bytes logs nothing, while 10000 to 11024 does.
        const bool grew = size > tracked.size && size - tracked.size >= kLoggedGrowth;

        if (auto published = bus_.publish_event(provider_id::github_copilot,
                                                {session_id, std::string(kFallbackProject), *copy, size});
            !published) {
            // A failed publish is only logged; the size is still recorded and the file counts as
            // handled, so the remaining paths are not tried.
            log("ERROR", fmt::format("Failed to publish session event: {}", published.error()));
        }
        tracked.size = size;
        if (!known) {
            log("INFO", fmt::format("🆕 New Copilot session detected: {}", session_id));
        } else if (grew) {
            log("INFO", fmt::format("📝 Copilot session changed: {} (size: {} bytes)", session_id, size));
        }
        return true;
    }

    fs::path session_state_;
    events::EventBus bus_;
    TrackedFileMap sessions_;
    RecentStates<CopilotGrowth> growing_{kFollowedSessions};
};

WatchHooks copilot_watch_hooks(fs::path session_state, events::EventBus bus, std::chrono::milliseconds timeout) {
    // The hook's lambda holds the loop by shared pointer, so the tracked sizes and growth states
    // live on after this function returns, and copies of the hook share them.
    auto loop = std::make_shared<WatchLoop>(std::move(session_state), std::move(bus));
    return {.provider = provider_id::github_copilot,
            .receive_timeout = timeout,
            .log = {.write = log, .ended = "🛑 GitHub Copilot file monitoring stopped"},
            .on_change = [loop](const platform::FsEvent& event) { loop->handle(event); }};
}

}  // namespace


// NOLINTBEGIN(performance-unnecessary-value-param): the type of start_watcher in the provider table
Result<WatcherRuntime> start_copilot_monitoring(std::vector<std::string> projects,
                                                std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus) {
    return start_copilot_monitoring_with(projects, std::move(upload_queue), std::move(bus), {});
}
// NOLINTEND(performance-unnecessary-value-param)

Result<WatcherRuntime> start_copilot_monitoring_with(const std::vector<std::string>&,
                                                     std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus,
                                                     CopilotWatchOptions options) {
    log("INFO", "🔍 Starting GitHub Copilot file monitoring");
    auto config = load_provider_config(provider_id::github_copilot);
    if (!config) return fail(fmt::format("Failed to load provider config: {}", config.error()));
    if (!config->enabled) return fail("GitHub Copilot provider is not enabled");

    // Only the configured directory is tried here, while the project list also looks for
    // `.copilot` in the user's home.
    const fs::path home = expand_tilde_owned(config->homeDirectory);
    if (!metadata_readable(home))
        return fail(fmt::format("GitHub Copilot home directory does not exist: {}", home.string()));
    const fs::path session_state = home / "session-state";
    // A missing session-state folder refuses the start, though listing projects treats it as an
    // empty result; the folder has to exist before it can be watched.
    if (!metadata_readable(session_state)) {
        return fail(fmt::format("GitHub Copilot session directory does not exist: {}", session_state.string()));
    }
    log("INFO", fmt::format("📁 Monitoring GitHub Copilot sessions: {}", session_state.string()));

    auto notifier = platform::create_notifier({.poll_interval = std::chrono::seconds(2), .compare_contents = false});
    if (!notifier) return std::unexpected(std::move(notifier.error()));
    // Recursive, so that the events file of every session folder is seen; a new folder's watch
    // is added by the notifier, which also reports what the folder already holds.
    if (auto watched = (*notifier)->watch(session_state, platform::WatchMode::recursive); !watched) {
        return std::unexpected(std::move(watched.error()));
    }
    log("INFO", fmt::format("📂 Watching GitHub Copilot sessions: {}", session_state.string()));

    // The notifier is handed over only once its watch is in place; on the failed returns above it
    // is destroyed with its pointer.
    return WatcherRuntime(std::move(*notifier), std::move(upload_queue),
                          copilot_watch_hooks(session_state, std::move(bus), options.receive_timeout));
}

// Logs the request to stop; the message for the end itself is the `ended` text in
// copilot_watch_hooks.
void stop_copilot_monitoring(WatcherRuntime& watcher) {
    watcher.clear_running();
    log("INFO", "🛑 Stopping GitHub Copilot file monitoring");
}

}  // namespace sessalink::providers::copilot
