/*
 * Reacts to file changes below the Claude projects folder by converting the session concerned
 * again and publishing the result on the event bus. Starting checks the settings and folders,
 * places the watches on a notifier and hands that notifier to a WatcherRuntime together with a set
 * of hooks. The change hook passes each path of an event to one shared WatchLoop, which finds the
 * session file behind the path, converts it and announces the copy. The loop carries resume states
 * and last sizes from one event to the next, so it must outlive the single event.
 */
#include "providers/claude/watcher.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/data_dir.h"
#include "base/provider_ids.h"
#include "logs/logging.h"
#include "platform/path_component.h"
#include "platform/utf8_text.h"
#include "providers/claude/scanner.h"
#include "providers/claude/session_converter.h"
#include "providers/common/provider_lists.h"
#include "providers/common/recent_states.h"
#include "providers/common/tracked_files.h"
#include "settings/provider_config.h"

namespace sessalink::providers::claude {
namespace fs = std::filesystem;

namespace {

// Bytes a copy must grow between two handled changes to earn a log line. Smaller changes are still
// published, and the size they reach becomes the base for the next comparison.
constexpr std::uint64_t kLoggedGrowth = 1024;
// Sessions whose copies grow by their appended lines alone; each keeps a spare of its copy on disk.
constexpr std::size_t kFollowedSessions = 16;

void log(std::string_view level, const std::string& message) {
    write_provider_log_or_print(provider_id::claude_code, level, message);
}


Result<std::vector<std::string>> project_names(const ProviderConfig& config, const fs::path& projects) {
    // A chosen list fails when no folder of it remains, while "ALL" may return an empty list: the
    // caller then watches the projects folder itself, so there is still something to wait for.
    if (config.projectSelection != "ALL") {
        auto names = existing_project_dirs(config.selectedProjects, projects);
        if (names.empty()) return fail("No valid projects selected for watching");
        return names;
    }
    std::error_code error;
    fs::directory_iterator listing(projects, error);
    if (error) return fail(fmt::format("Failed to read projects directory: {}", error.message()));
    std::vector<std::string> names;
    for (const fs::directory_iterator end; listing != end; advance_listing(listing, projects)) {
        const fs::directory_entry& entry = *listing;
        std::error_code entry_error;
        const std::string name = entry.path().filename().string();
        // The check follows links, so a linked project folder is listed too. An entry whose type
        // cannot be read counts as no directory and is left out instead of ending the listing.
        if (entry.is_directory(entry_error) && platform::is_valid_utf8(name)) names.push_back(name);
    }
    return names;
}

// The project folder (first component below the projects folder) of a path inside it.
std::optional<std::string> project_of(const fs::path& path, const fs::path& projects) {
    // Whole components are compared, not characters: with "/h/projects", the path
    // "/h/projects/app/s.jsonl" gives "app", while "/h/projects2/app/s.jsonl" gives nothing. The
    // project folder itself gives nothing either, since a component must follow its name.
    auto [stop, inside] = std::mismatch(projects.begin(), projects.end(), path.begin(), path.end());
    if (stop != projects.end() || inside == path.end()) return std::nullopt;
    const std::string name = inside->string();
    if (!platform::is_valid_utf8(name) || std::next(inside) == path.end()) return std::nullopt;
    return name;
}

bool is_session_file(std::string_view name) {
    if (!name.empty() && name.front() == '.' && platform::is_valid_utf8(name)) return false;
    // The last dot decides, so "s.jsonl" passes and "s.jsonl.tmp" does not.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || name.substr(dot + 1) != "jsonl") return false;
    return !name.starts_with("agent-");
}

// A sub-agent transcript in "<session>/subagents/" belongs to the session file "<session>.jsonl"
// beside that folder; a change of it rebuilds that session's copy.
std::optional<fs::path> owning_session(const fs::path& path) {
    const fs::path folder = path.parent_path();
    if (folder.filename() != "subagents" || path.extension() != ".jsonl") return std::nullopt;
    fs::path session = folder.parent_path();
    // Appended rather than set as an extension, which would cut a folder name at its last dot:
    // "app/s.1/subagents/agent-7.jsonl" leads to "app/s.1.jsonl".
    session += ".jsonl";
    return session;
}

// Older versions write a sub-agent's transcript "agent-<id>.jsonl" beside its session's file; its
// lines name that session.
std::optional<fs::path> session_beside(const fs::path& path) {
    const std::string name = path.filename().string();
    if (!name.starts_with("agent-") || path.extension() != ".jsonl") return std::nullopt;
    const auto session_id = scanned_session_id(path);
    // The id is read from the file's lines and becomes a file name here, so it has to pass as one
    // path component. Without an owner the transcript is dropped later by its "agent-" prefix.
    if (!session_id || !platform::check_path_component(*session_id, "session id")) return std::nullopt;
    return path.parent_path() / (*session_id + ".jsonl");
}

// The session the scan files the file under, so that a session whose lines are in two files is one
// session live too.
std::string session_id_of(const fs::path& path) {
    if (auto scanned = scanned_session_id(path)) return std::move(*scanned);
    std::string stem = path.stem().string();
    if (stem.empty() || !platform::is_valid_utf8(stem)) return "unknown";
    return stem;
}

// Holds what has to survive between events. Resume states go by source path and sizes by session
// id, so two files of one session resume separately but count as one known session.
class WatchLoop {
public:
    WatchLoop(fs::path projects, events::EventBus bus) : projects_(std::move(projects)), bus_(std::move(bus)) {}

    void handle(const fs::path& changed) {
        std::error_code error;
        fs::path path = changed;
        auto owner = owning_session(changed);
        if (!owner) owner = session_beside(changed);
        // An owner counts only if it lies inside a project. For "projects/app/subagents/x.jsonl"
        // the owner would be "projects/app.jsonl", which is in no project folder, so the changed
        // file is handled as a session itself. If an accepted owner is not there as a regular
        // file, the event is ignored.
        if (owner && project_of(*owner, projects_)) {
            if (!fs::is_regular_file(*owner, error)) return;
            path = std::move(*owner);
        }
        const std::string name = path.filename().string();
        if (!is_session_file(name)) return;
        const auto project = project_of(path, projects_);
        if (!project) return;
        const std::string session_id = session_id_of(path);

        // The state is looked up by the session file's path, after a sub-agent's path has been
        // replaced by its owner's. A failed conversion returns before the session is tracked, so a
        // later success can still be reported as new.
        auto copy = converter_.convert_growing(path, session_id, growing_.at(path.string()));
        if (!copy) {
            log("ERROR", fmt::format("Failed to copy to canonical cache: {}", copy.error().message));
            return;
        }
        const std::uint64_t size = fs::file_size(*copy, error);
        // A size that cannot be read is published and stored as 0; the event is not held back.
        const std::uint64_t new_size = error ? 0 : size;

        // Must be asked before track_file, after which the session is in the map and would look
        // known.
        const bool known = is_tracked_file(sessions_, session_id);
        TrackedFile& tracked = track_file(sessions_, session_id, new_size);
        const std::uint64_t previous = tracked.size;
        if (auto published = bus_.publish_event(provider_id::claude_code, {session_id, *project, *copy, new_size});
            !published) {
            log("ERROR", fmt::format("Failed to publish session event: {}", published.error()));
        }
        // Stored even when publishing failed: the failed event is not sent again from here, and
        // the next change is measured against this size.
        tracked.size = new_size;
        // The "greater than" test comes before the subtraction because sizes are unsigned: a
        // rebuilt copy shrinking from 5000 to 4000 bytes would otherwise wrap to a huge growth.
        if (!known) {
            log("INFO", fmt::format("🆕 New Claude Code session detected: {}", session_id));
        } else if (new_size > previous && new_size - previous >= kLoggedGrowth) {
            log("INFO", fmt::format("📝 Claude Code session changed: {} (size: {} bytes)", session_id, new_size));
        }
    }

    // A folder made in the projects folder (watched whole when every project is chosen).
    void note_new_project(const fs::path& created) const {
        std::error_code error;
        // Only direct children of the projects folder are announced; this logs and adds no watch.
        if (created.parent_path() != projects_ || !fs::is_directory(created, error)) return;
        log("INFO", fmt::format("📂 Watching Claude Code project: {}", created.string()));
    }

private:
    fs::path projects_;
    events::EventBus bus_;
    ClaudeSessionConverter converter_;
    RecentStates<ClaudeResumeState> growing_{kFollowedSessions};
    TrackedFileMap sessions_;
};

WatchHooks claude_watch_hooks(fs::path projects, events::EventBus bus, std::chrono::milliseconds timeout) {
    // The callback shares ownership of the loop, so the state lives as long as a copy of the
    // callback does.
    auto loop = std::make_shared<WatchLoop>(std::move(projects), std::move(bus));
    return {.provider = provider_id::claude_code,
            .receive_timeout = timeout,
            .log = {.write = log, .ended = "🛑 Claude Code file monitoring stopped"},
            .on_change = [loop](const platform::FsEvent& event) {
                for (const fs::path& path : event.paths) {
                    if (event.kind == platform::EventKind::create) loop->note_new_project(path);
                    // Runs for each event kind, creation included, so a new session file is
                    // converted at once.
                    loop->handle(path);
                }
            }};
}

}  // namespace

// NOLINTBEGIN(performance-unnecessary-value-param): the type of start_watcher in the provider table
Result<WatcherRuntime> start_claude_monitoring(std::vector<std::string> /*projects*/,
                                               std::shared_ptr<UploadQueue> queue, events::EventBus bus) {
    return start_claude_monitoring_with(std::move(queue), std::move(bus), {});
}
// NOLINTEND(performance-unnecessary-value-param)

Result<WatcherRuntime> start_claude_monitoring_with(std::shared_ptr<UploadQueue> queue, events::EventBus bus,
                                                    ClaudeWatchOptions options) {
    log("INFO", "🔍 Starting Claude Code file monitoring");
    auto config = load_provider_config(provider_id::claude_code);
    if (!config) return fail(fmt::format("Failed to load provider config: {}", config.error()));
    if (!config->enabled) return fail("Claude Code provider is not enabled");

    const fs::path home = expand_tilde_owned(config->homeDirectory);
    std::error_code error;
    if (!fs::exists(fs::status(home, error))) {
        return fail(fmt::format("Claude Code home directory does not exist: {}", home.string()));
    }
    const fs::path projects = home / "projects";
    if (!fs::exists(fs::status(projects, error))) {
        return fail(fmt::format("Claude Code projects directory does not exist: {}", projects.string()));
    }
    auto names = project_names(*config, projects);
    if (!names) return std::unexpected(std::move(names.error()));
    log("INFO", fmt::format("📁 Monitoring {} Claude Code projects: {}", names->size(), fmt::join(*names, ", ")));

    auto notifier = platform::create_notifier({.poll_interval = std::chrono::seconds(2), .compare_contents = false});
    if (!notifier) return std::unexpected(std::move(notifier.error()));
    // With every project chosen the projects folder is watched whole, so that a project folder
    // made later is watched too, and what it already holds is reported. Links below a watched
    // folder are not followed: a linked project folder keeps a watch of its own.
    const bool every_project = config->projectSelection == "ALL";
    for (const std::string& name : *names) {
        const fs::path folder = projects / name;
        // A folder can vanish after it was listed, so it is checked again and skipped with a
        // warning, whereas a watch that fails ends the whole start.
        if (!fs::is_directory(folder, error)) {
            log("WARN", fmt::format("⚠ Project directory not found: {}", folder.string()));
            continue;
        }
        if (!every_project || fs::is_symlink(folder, error)) {
            if (auto watched = (*notifier)->watch(folder, platform::WatchMode::recursive); !watched) {
                return std::unexpected(std::move(watched.error()));
            }
        }
        log("INFO", fmt::format("📂 Watching Claude Code project: {}", folder.string()));
    }
    if (every_project) {
        if (auto watched = (*notifier)->watch(projects, platform::WatchMode::recursive); !watched) {
            return std::unexpected(std::move(watched.error()));
        }
    }

    return WatcherRuntime(std::move(*notifier), std::move(queue),
                          claude_watch_hooks(projects, std::move(bus), options.receive_timeout));
}

void stop_claude_monitoring(WatcherRuntime& watcher) {
    watcher.clear_running();
    log("INFO", "🛑 Stopping Claude Code file monitoring");
}

}  // namespace sessalink::providers::claude
