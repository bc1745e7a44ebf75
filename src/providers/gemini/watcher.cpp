/*
 * Follows the chat files of Gemini projects, turning each changed chat into its canonical copy and
 * publishing an event for it. The start function checks the settings, sets the first watches and
 * gives a shared WatchLoop to the runtime, whose change hook passes each notification to handle
 * and from there to process. The loop remembers the watched folders, the tracked sizes and the
 * resolved projects between notifications and has no lock of its own. Chats found during the start
 * are converted before the runtime is built.
 */
#include "providers/gemini/watcher.h"

#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "base/provider_ids.h"
#include "logs/logging.h"
#include "platform/folder_listing.h"
#include "platform/path_component.h"
#include "platform/utf8_text.h"
#include "providers/common/provider_lists.h"
#include "providers/common/tracked_files.h"
#include "providers/gemini/converter.h"
#include "providers/gemini/project_dir.h"
#include "providers/gemini/registry.h"
#include "settings/provider_config.h"

namespace sessalink::providers::gemini {
namespace fs = std::filesystem;

namespace {

// In bytes, measured from the session's previous conversion: after 5000, a size of 6023 logs
// nothing and 6024 logs a change. Events are published either way.
constexpr std::uint64_t kLoggedGrowth = 1024;

void log(std::string_view level, const std::string& message) {
    write_provider_log_or_print(provider_id::gemini_code, level, message);
}

// The first component below `tmp`, the file's project hash; none for a path outside it.
std::optional<std::string> project_hash_of(const fs::path& path, const fs::path& tmp) {
    // Works on the text alone, without touching the disk: below `/h/tmp`, `/h/tmp/ab/chats/s.json`
    // becomes `ab/chats/s.json` and gives `ab`. A path elsewhere begins with `..`, and `tmp`
    // itself is `.`.
    const fs::path relative = path.lexically_relative(tmp);
    if (relative.empty()) return std::nullopt;
    const std::string first = relative.begin()->string();
    if (first == ".." || first == "." || !platform::is_valid_utf8(first)) return std::nullopt;
    return first;
}

// The last component of the directory every line of the copy carries (none in a copy without
// lines), else the name the project listing shows.
std::string project_name_of(const ConvertedGeminiChat& copy, std::string_view hash) {
    if (copy.cwd && copy.size > 0) {
        const auto last = platform::last_path_component(*copy.cwd);
        if (last && platform::is_valid_utf8(*last)) return std::string(*last);
    }
    return fallback_project_name(hash);
}

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// Lives as long as the change hook that holds it. The watched set it starts with names the chats
// folders the start function already watches, so add_project neither watches those again nor
// converts their chats.
class WatchLoop {
public:
    WatchLoop(std::shared_ptr<platform::Notifier> notifier, fs::path tmp, std::set<fs::path> watched, events::EventBus bus)
        : notifier_(std::move(notifier)), tmp_(std::move(tmp)), watched_(std::move(watched)), bus_(std::move(bus)) {}

    // With every project watched: a project folder is watched for its chats folder, and a chats
    // folder for its chats. Chats already in a folder that was not watched before are converted.
    void add_project(const fs::path& folder) {
        if (folder.filename() == "bin" || !is_folder(folder)) return;
        // The project folder is watched before its chats folder is looked for, so one created in
        // between is still noticed, here or by a later create notification.
        if (watch(folder)) add_chats(folder / "chats");
    }

    // The first chat file the notification names; its other paths are not looked at.
    void handle(const platform::FsEvent& event) {
        // Folders are picked up only once `tmp` itself is watched. A new entry directly in `tmp`
        // is taken as a project, and one named `chats` a level below as a project's chats folder,
        // which may appear later than the project folder.
        if (event.kind == platform::EventKind::create && watches_tmp_) {
            for (const fs::path& path : event.paths) {
                if (path.parent_path() == tmp_) add_project(path);
                else if (path.filename() == "chats" && path.parent_path().parent_path() == tmp_) add_chats(path);
            }
        }
        for (const fs::path& path : event.paths) {
            if (!is_gemini_chat_file_name(path.filename().string())) continue;
            if (auto hash = project_hash_of(path, tmp_)) {
                process(path, *hash);
                return;
            }
        }
    }

    // To be called only once the notifier watches `tmp`; from then on handle acts on created
    // folders.
    void watch_every_project() { watches_tmp_ = true; }

private:
    // Whether the folder is watched now and was not before.
    bool watch(const fs::path& folder) {
        // False stands both for a folder watched earlier and for one the notifier refused. A
        // refused folder stays out of the set, so a later notification can try it again.
        if (watched_.contains(folder)) return false;
        if (auto watching = notifier_->watch(folder, platform::WatchMode::non_recursive); !watching) {
            log("WARN", fmt::format("⚠ {}", watching.error()));
            return false;
        }
        watched_.insert(folder);
        return true;
    }

    void add_chats(const fs::path& chats) {
        // The watch comes before the listing below, so a chat written between the two is listed,
        // reported or both, but not missed.
        if (!is_folder(chats) || !watch(chats)) return;
        log("INFO",
            fmt::format("📂 Watching Gemini project: {}", short_project_key(chats.parent_path().filename().string())));
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry :
             platform::list_folder_or_warn(chats, [](const std::string& warning) { log("WARN", warning); })) {
            if (is_gemini_chat_file_name(entry.path().filename().string())) files.push_back(entry.path());
        }
        // Existing chats take the same way as changed ones. The modify kind keeps handle out of
        // its folder branch, so this does not lead back into add_chats.
        for (const fs::path& file : files) handle({platform::EventKind::modify, {file}});
    }

    // Converts one chat and publishes the result. Sessions are tracked by the file name without
    // its extension, not by path. A failed conversion leaves the tracked size as it was and
    // publishes nothing.
    void process(const fs::path& path, const std::string& hash) {
        const std::string session_id = path.stem().string();
        auto copy = converter_.convert(path, session_id);
        if (!copy) {
            log("ERROR", fmt::format("Failed to convert Gemini session {} to canonical format: {}", session_id,
                                     copy.error().message));
            return;
        }
        const std::uint64_t size = copy->size;
        // Asked before track_file, which returns the session's record in the map; afterwards a new
        // session could not be told from a known one.
        const bool known = is_tracked_file(sessions_, session_id);
        TrackedFile& tracked = track_file(sessions_, session_id, size);
        // The first comparison guards the unsigned subtraction: a copy that shrank from 3000 to
        // 2000 bytes would otherwise wrap round to a huge growth.
        const bool grew = size > tracked.size && size - tracked.size >= kLoggedGrowth;

        if (auto published = bus_.publish_event(provider_id::gemini_code,
                                                {session_id, project_name_of(*copy, hash), copy->path, size});
            !published) {
            log("ERROR", fmt::format("Failed to publish session event: {}", published.error()));
        }
        // Set only after `grew` has been worked out from the old size, and also when publishing
        // failed.
        tracked.size = size;
        if (!known) {
            log("INFO", fmt::format("🆕 New Gemini session detected: {}", session_id));
        } else if (grew) {
            log("INFO", fmt::format("📝 Gemini session changed: {} (size: {} bytes)", session_id, size));
        }
        // Comes last because it may call process for the project's other chats, which changes the
        // tracked sessions.
        if (copy->cwd) note_resolved(path, hash, *copy->cwd, copy->path);
    }

    // A project that a session's own texts resolve is known from then on, as the project listing
    // would know it: the registry keeps its directory, and the project's other chats filed under
    // the listing's name for an unresolved project move to it at once.
    void note_resolved(const fs::path& chat, const std::string& hash, const std::string& cwd, const fs::path& copy) {
        // The hash goes into the set before other chats are processed below. Each of those may
        // resolve too and come back here, and this return then ends the recursion. It also limits
        // the folder scan to once per project for the life of the loop.
        if (!resolved_.insert(hash).second) return;
        // An entry that still matches the hash is left as it is, with its old time.
        if (!registered_project_dir(hash)) {
            auto name = project_name_from_path(cwd);
            // Loaded from the file again just before the change, because saving replaces the whole
            // file and would drop entries the project listing has added since.
            auto registry = load_gemini_registry();
            // Without a name or a readable registry nothing is stored, but the other chats are
            // still looked at below.
            if (name && registry) {
                add_gemini_registry_entry(*registry, hash, cwd, std::move(*name));
                if (auto saved = save_gemini_registry(*registry); !saved) {
                    log("WARN", fmt::format("⚠ Failed to save project registry: {}", saved.error()));
                }
            }
        }
        for (const fs::directory_entry& entry : platform::list_folder_or_warn(
                 chat.parent_path(), [](const std::string& warning) { log("WARN", warning); })) {
            const fs::path& other = entry.path();
            if (other == chat || !is_gemini_chat_file_name(other.filename().string())) continue;
            std::error_code error;
            // A copy under the unresolved name marks a chat that was converted before its project
            // was known; the rest are left alone. A path that cannot be checked counts as absent.
            if (fs::exists(unresolved_copy_beside(copy, hash, other.stem().string()), error)) process(other, hash);
        }
    }

    std::shared_ptr<platform::Notifier> notifier_;
    fs::path tmp_;
    // Project folders and chats folders alike; `tmp` is not among them, its watch being told by
    // the flag below.
    std::set<fs::path> watched_;
    bool watches_tmp_ = false;
    events::EventBus bus_;
    GeminiChatConverter converter_;
    TrackedFileMap sessions_;
    std::set<std::string> resolved_;  // project hashes a session resolved while watched
};

WatchHooks gemini_watch_hooks(const std::shared_ptr<WatchLoop>& loop, std::chrono::milliseconds timeout) {
    // The hook holds its own share of the loop, which keeps the loop alive after the start
    // function has returned.
    return {.provider = provider_id::gemini_code,
            .receive_timeout = timeout,
            .log = {.write = log, .ended = "🛑 Gemini Code file monitoring stopped"},
            .on_change = [loop](const platform::FsEvent& event) { loop->handle(event); }};
}

}  // namespace


// NOLINTBEGIN(performance-unnecessary-value-param): the type of start_watcher in the provider table
Result<WatcherRuntime> start_gemini_monitoring(std::vector<std::string> projects,
                                               std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus) {
    // Empty braces leave every option at its default.
    return start_gemini_monitoring_with(projects, std::move(upload_queue), std::move(bus), {});
}
// NOLINTEND(performance-unnecessary-value-param)

Result<WatcherRuntime> start_gemini_monitoring_with(const std::vector<std::string>& projects,
                                                    std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus,
                                                    GeminiWatchOptions options) {
    log("INFO", "🔍 Starting Gemini Code file monitoring");
    auto config = load_provider_config(provider_id::gemini_code);
    if (!config) return fail(fmt::format("Failed to load provider config: {}", config.error()));
    if (!config->enabled) return fail("Gemini Code provider is not enabled");

    const fs::path home = expand_tilde_owned(config->homeDirectory);
    if (!metadata_readable(home))
        return fail(fmt::format("Gemini Code home directory does not exist: {}", home.string()));
    const fs::path tmp = home / "tmp";
    // Unlike the project listing, which returns no projects when `tmp` is missing, the start
    // fails, as there would be nothing to watch.
    if (!metadata_readable(tmp)) return fail(fmt::format("Gemini Code tmp directory does not exist: {}", tmp.string()));
    log("INFO", fmt::format("📁 Monitoring {} Gemini Code projects", projects.size()));

    auto created = platform::create_notifier({.poll_interval = std::chrono::seconds(2), .compare_contents = false});
    if (!created) return std::unexpected(std::move(created.error()));
    std::shared_ptr<platform::Notifier> notifier = std::move(*created);
    std::set<fs::path> watched;
    for (const std::string& key : projects) {
        // The key is the name of the project's folder under `tmp`, that is, its hash.
        const fs::path chats = tmp / key / "chats";
        std::error_code error;
        if (!fs::is_directory(chats, error)) {
            log("WARN", fmt::format("⚠ Project chats directory not found: {}", chats.string()));
            // Skipped, not fatal. With every project selected, the folder can still be picked up
            // once it appears.
            continue;
        }
        // One folder that cannot be watched leaves the other projects watched.
        if (auto watching = notifier->watch(chats, platform::WatchMode::non_recursive); !watching) {
            log("WARN", fmt::format("⚠ {}", watching.error()));
            continue;
        }
        watched.insert(chats);
        log("INFO", fmt::format("📂 Watching Gemini project: {}", short_project_key(key)));
    }

    // The notifier is shared, not moved, since it is needed for `tmp` below and by the runtime.
    // The set is moved only now that it is filled.
    auto loop = std::make_shared<WatchLoop>(notifier, tmp, std::move(watched), std::move(bus));
    // With every project selected, a project that Gemini CLI begins after the start (or that the
    // list did not name) is watched as soon as its folder is there.
    if (config->projectSelection == "ALL") {
        // Watching `tmp` before listing it means that a project begun in between is found by one
        // or the other. If the watch fails, the projects set up above stay watched and the start
        // still succeeds.
        if (auto watching = notifier->watch(tmp, platform::WatchMode::non_recursive); !watching) {
            log("WARN", fmt::format("⚠ {}", watching.error()));
        } else {
            loop->watch_every_project();
            for (const fs::directory_entry& entry :
                 platform::list_folder_or_warn(tmp, [](const std::string& warning) { log("WARN", warning); })) {
                loop->add_project(entry.path());
            }
        }
    }
    return WatcherRuntime(std::move(notifier), std::move(upload_queue),
                          gemini_watch_hooks(loop, options.receive_timeout));
}

void stop_gemini_monitoring(WatcherRuntime& watcher) {
    // Clears the running flag and returns; the watcher object stays with the caller.
    watcher.clear_running();
    log("INFO", "🛑 Stopping Gemini Code file monitoring");
}

}  // namespace sessalink::providers::gemini
