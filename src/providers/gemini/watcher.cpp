#include "providers/gemini/watcher.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "logs/logging.h"
#include "platform/path_component.h"
#include "platform/utf8_text.h"
#include "projects/cwd.h"
#include "providers/common/provider_lists.h"
#include "providers/common/tracked_files.h"
#include "providers/gemini/converter.h"
#include "providers/gemini/project_dir.h"
#include "settings/provider_config.h"

namespace sessalink::providers::gemini {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProvider = "gemini-code";
constexpr std::uint64_t kLoggedGrowth = 1024;

void log(std::string_view level, const std::string& message) { write_provider_log_or_print(kProvider, level, message); }

// The first component below `tmp`, the file's project hash; none for a path outside it.
std::optional<std::string> project_hash_of(const fs::path& path, const fs::path& tmp) {
    const fs::path relative = path.lexically_relative(tmp);
    if (relative.empty()) return std::nullopt;
    const std::string first = relative.begin()->string();
    if (first == ".." || first == "." || !platform::is_valid_utf8(first)) return std::nullopt;
    return first;
}

std::string project_name_of(const fs::path& copy, std::string_view hash) {
    if (auto cwd = extract_cwd_from_file(copy)) {
        const auto last = platform::last_path_component(*cwd);
        if (last && platform::is_valid_utf8(*last)) return std::string(*last);
    }
    return fallback_project_name(hash);
}

class WatchLoop {
public:
    WatchLoop(fs::path tmp, events::EventBus bus) : tmp_(std::move(tmp)), bus_(std::move(bus)) {}

    // The first chat file the notification names; its other paths are not looked at.
    void handle(const platform::FsEvent& event) {
        for (const fs::path& path : event.paths) {
            if (!is_gemini_chat_file_name(path.filename().string())) continue;
            if (auto hash = project_hash_of(path, tmp_)) {
                process(path, *hash);
                return;
            }
        }
    }

private:
    void process(const fs::path& path, const std::string& hash) {
        const std::string session_id = path.stem().string();
        auto copy = convert_gemini_session(path, session_id);
        if (!copy) {
            log("ERROR", fmt::format("Failed to convert Gemini session {} to canonical format: {}", session_id,
                                     copy.error().message));
            return;
        }
        const std::uint64_t size = get_file_size(*copy).value_or(0);
        const bool known = is_tracked_file(sessions_, session_id);
        TrackedFile& tracked = track_file(sessions_, session_id, size);
        const bool grew = size > tracked.size && size - tracked.size >= kLoggedGrowth;

        if (auto published = bus_.publish_event(kProvider, {session_id, project_name_of(*copy, hash), *copy, size});
            !published) {
            log("ERROR", fmt::format("Failed to publish session event: {}", published.error()));
        }
        tracked.size = size;
        if (!known) {
            log("INFO", fmt::format("🆕 New Gemini session detected: {}", session_id));
        } else if (grew) {
            log("INFO", fmt::format("📝 Gemini session changed: {} (size: {} bytes)", session_id, size));
        }
    }

    fs::path tmp_;
    events::EventBus bus_;
    TrackedFileMap sessions_;
};

WatchHooks gemini_watch_hooks(fs::path tmp, events::EventBus bus, std::chrono::milliseconds timeout) {
    auto loop = std::make_shared<WatchLoop>(std::move(tmp), std::move(bus));
    return {.provider = kProvider,
            .receive_timeout = timeout,
            .log = {.write = log, .ended = "🛑 Gemini Code file monitoring stopped"},
            .on_change = [loop](const platform::FsEvent& event) { loop->handle(event); }};
}

}  // namespace


// NOLINTBEGIN(performance-unnecessary-value-param): the type of start_watcher in the provider table
Result<WatcherRuntime> start_gemini_monitoring(std::vector<std::string> projects,
                                               std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus) {
    return start_gemini_monitoring_with(projects, std::move(upload_queue), std::move(bus), {});
}
// NOLINTEND(performance-unnecessary-value-param)

Result<WatcherRuntime> start_gemini_monitoring_with(const std::vector<std::string>& projects,
                                                    std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus,
                                                    GeminiWatchOptions options) {
    log("INFO", "🔍 Starting Gemini Code file monitoring");
    auto config = load_provider_config(kProvider);
    if (!config) return fail(fmt::format("Failed to load provider config: {}", config.error()));
    if (!config->enabled) return fail("Gemini Code provider is not enabled");

    const fs::path home = expand_tilde_owned(config->homeDirectory);
    if (!metadata_readable(home))
        return fail(fmt::format("Gemini Code home directory does not exist: {}", home.string()));
    const fs::path tmp = home / "tmp";
    if (!metadata_readable(tmp)) return fail(fmt::format("Gemini Code tmp directory does not exist: {}", tmp.string()));
    log("INFO", fmt::format("📁 Monitoring {} Gemini Code projects", projects.size()));

    auto notifier = platform::create_notifier({.poll_interval = std::chrono::seconds(2), .compare_contents = false});
    if (!notifier) return std::unexpected(std::move(notifier.error()));
    for (const std::string& key : projects) {
        const fs::path chats = tmp / key / "chats";
        std::error_code error;
        if (!fs::is_directory(chats, error)) {
            log("WARN", fmt::format("⚠ Project chats directory not found: {}", chats.string()));
            continue;
        }
        // One folder that cannot be watched leaves the other projects watched.
        if (auto watched = (*notifier)->watch(chats, platform::WatchMode::non_recursive); !watched) {
            log("WARN", fmt::format("⚠ {}", watched.error()));
            continue;
        }
        log("INFO", fmt::format("📂 Watching Gemini project: {}", short_project_key(key)));
    }

    return WatcherRuntime(std::move(*notifier), std::move(upload_queue),
                          gemini_watch_hooks(tmp, std::move(bus), options.receive_timeout));
}

void stop_gemini_monitoring(WatcherRuntime& watcher) {
    watcher.clear_running();
    log("INFO", "🛑 Stopping Gemini Code file monitoring");
}

}  // namespace sessalink::providers::gemini
