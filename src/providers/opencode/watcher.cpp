/*
 * Turns file events below OpenCode's storage folder into rebuilt session copies and published
 * session events. start_opencode_monitoring_with reads the settings, starts the folder watches and
 * gives the runtime hooks into one OpenCodeWatchLoop. A change event goes to mark, which finds the
 * session and stamps it in pending_; after a wait, rebuild_due rebuilds the stamped sessions that
 * have been quiet long enough. changes_ gathers the messages and parts touched in between and is
 * emptied for a session once its copy is made. The loop's maps have no lock, so its methods must
 * run on one thread.
 */
#include "providers/opencode/watcher.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/data_dir.h"
#include "base/provider_ids.h"
#include "logs/logging.h"
#include "platform/path_component.h"
#include "platform/utf8_text.h"
#include "providers/common/provider_lists.h"
#include "providers/common/tracked_files.h"
#include "providers/opencode/aggregation.h"
#include "providers/opencode/session_copy.h"
#include "providers/opencode/storage.h"
#include "settings/provider_config.h"

namespace sessalink::providers::opencode {
namespace fs = std::filesystem;

namespace {


// Sets both how soon a failed search for a message may be repeated and how long its entry stays in
// unfound_messages_.
constexpr auto kSearchAgainAfter = std::chrono::seconds(5);

void log(std::string_view level, const std::string& message) {
    write_provider_log_or_print(provider_id::opencode, level, message);
}

// File names on POSIX systems need not be UTF-8, so session_of and note_message_file test a name
// before they take a session id from it.
bool is_text(const std::string& text) { return platform::is_valid_utf8(text); }

// The components of `path` below `storage`; none when it does not lie there.
std::optional<std::vector<std::string>> relative_components(const fs::path& path, const fs::path& storage) {
    // mismatch compares whole components, so /h/storage2/x does not count as below /h/storage,
    // while /h/storage/message/s1/m1.json gives message, s1, m1.json. The storage folder itself
    // gives an empty list, not nullopt, which is why callers test for empty too. The comparison is
    // by text alone: links and ".." are not resolved.
    auto [stop, inside] = std::mismatch(storage.begin(), storage.end(), path.begin(), path.end());
    if (stop != storage.end()) return std::nullopt;
    std::vector<std::string> components;
    for (; inside != path.end(); ++inside) components.push_back(inside->string());
    return components;
}

bool is_record_file(const fs::path& path) {
    const std::string name = path.filename().string();
    // A dot name is turned away whatever its extension: .m1.json ends here although its extension
    // is .json.
    if (!name.empty() && is_text(name) && name.front() == '.') return false;
    const std::string extension = path.extension().string();
    return is_text(extension) && extension == ".json";
}

// With "ALL" a failed listing is an error. With a selection it counts as an empty set of known
// projects, and the error comes only if filter_selected_names leaves nothing.
Result<std::vector<std::string>> watched_names(const ProviderConfig& config, const fs::path& storage) {
    auto projects = list_opencode_projects(storage);
    if (config.projectSelection == "ALL") {
        if (!projects) return fail(fmt::format("Failed to discover projects: {}", projects.error()));
        return collect_opencode_project_names(*projects);
    }
    auto known = collect_opencode_project_name_set(projects ? std::move(*projects) : std::vector<OpenCodeProject>{});
    auto names = filter_selected_names(config.selectedProjects, known);
    if (names.empty()) return fail("No valid projects selected for watching");
    return names;
}

// Sessions are marked as their files change and rebuilt once quiet, after every wait.
WatchHooks opencode_watch_hooks(const std::shared_ptr<OpenCodeWatchLoop>& loop, const OpenCodeWatchOptions& options) {
    // Each hook shares ownership of the loop, so the loop lives as long as the hooks do. Removals
    // are asked for because mark answers a removed record file with forget_changes.
    return {.provider = provider_id::opencode,
            .receive_timeout = options.receive_timeout,
            .log = {.write = log, .watch = "OpenCode file watcher", .ended = "🛑 OpenCode file monitoring stopped"},
            .on_change = [loop](const platform::FsEvent& event) { loop->mark(event, Clock::now()); },
            .removals_too = true,
            .on_error = [loop] { loop->forget_changes(); },
            .after_wait = [loop] { loop->rebuild_due(Clock::now()); }};
}

}  // namespace

// Nothing is taken out of `pending`: a session given here stays due until rebuild clears its flag
// or a newer change moves last_change. The ids are copies, so the caller may alter the map while
// going through them.
std::vector<std::string> take_due_opencode_sessions(const PendingOpenCodeSessions& pending, Clock::time_point now,
                                                    std::chrono::milliseconds quiet_period) {
    std::vector<std::string> due;
    for (const auto& [session_id, session] : pending) {
        if (!session.needs_processing) continue;
        // A last change later than `now` counts as no quiet at all instead of a negative time.
        // With a quiet period of 2 s, a change at 10.0 s is due at 12.0 s but not yet at 11.9 s.
        const auto quiet = now > session.last_change ? now - session.last_change : Clock::duration::zero();
        if (quiet >= quiet_period) due.push_back(session_id);
    }
    return due;
}

// copies_ is built from the member storage_, since the parameter of that role has been moved from
// by then. This relies on storage_ being declared before copies_ in the class.
OpenCodeWatchLoop::OpenCodeWatchLoop(fs::path storage, std::optional<std::vector<std::string>> watched_names,
                                     events::EventBus bus, std::chrono::milliseconds quiet_period,
                                     std::shared_ptr<OpenCodeWatchedFolders> folders,
                                     std::shared_ptr<WatchWarning> warning)
    : storage_(std::move(storage)),
      watched_names_(std::move(watched_names)),
      bus_(std::move(bus)),
      quiet_period_(quiet_period),
      copies_(storage_),
      folders_(std::move(folders)),
      warning_(std::move(warning)) {
    // start_opencode_monitoring_with starts the folders before it makes the loop, so a failure
    // from that start is reported here and does not wait for the first event.
    if (folders_) report_watch_failure();
}

// The result names only the session found for this event's own paths. Sessions marked on the way
// through follow_folders show up in pending() alone.
std::optional<std::string> OpenCodeWatchLoop::mark(const platform::FsEvent& event, Clock::time_point now) {
    // Comes before the kinds are told apart, so that folders_ hears of removals as well.
    if (folders_) follow_folders(event, now);
    if (event.kind == platform::EventKind::remove) {
        // The session that lost the file is not looked for; forget_changes covers all of them. A
        // removed path that is no .json record has no effect here.
        if (std::ranges::any_of(event.paths, is_record_file)) forget_changes();
        return std::nullopt;
    }
    for (const fs::path& path : event.paths) {
        auto session_id = session_of(path);
        if (!session_id) {
            note_message_file(path);
            continue;
        }
        // Replaces the whole entry, so each change starts the quiet period anew: with 2 s of
        // quiet, a session written to every second is rebuilt only after the writing pauses. It
        // also marks a session again that was rebuilt before.
        pending_[*session_id] = {now, true};
        note_change(*session_id, path, folders_ && folders_->watch_session(*session_id, now));
        return session_id;
    }
    return std::nullopt;
}

// A message file whose session cannot be read at this moment (one being written, say) still
// counts for that session's next copy.
void OpenCodeWatchLoop::note_message_file(const fs::path& path) {
    if (!is_record_file(path)) return;
    const auto components = relative_components(path, storage_);
    // Only message/<session>/<message>.json has the three components wanted here; the folder in
    // the middle names the session even while its own files cannot be read.
    if (!components || components->size() != 3 || (*components)[0] != "message") return;
    if (!is_text((*components)[1]) || !platform::check_path_component((*components)[1], "session id")) return;
    // pending_ is left alone, so message/s1/m1.json adds m1 to the changes of s1 but makes no
    // rebuild due by itself.
    changes_[(*components)[1]].messages.insert(path.stem().string());
}

// A message folder watched only now may have held news that no event told of.
void OpenCodeWatchLoop::note_change(const std::string& session_id, const fs::path& path, bool newly_watched) {
    OpenCodeSessionChanges& changes = changes_[session_id];
    // Once set, `whole` must outlast later changes that bring no new watch; it goes away only when
    // rebuild erases the entry after a successful copy.
    changes.whole = changes.whole || newly_watched;
    const auto components = relative_components(path, storage_);
    if (!components || components->empty()) return;
    if (components->front() == "message") changes.messages.insert(path.stem().string());
    if (components->front() == "part") changes.parts.insert(path.parent_path().filename().string());
}

// A folder that appeared is watched; what it held before its watch existed counts as created.
void OpenCodeWatchLoop::follow_folders(const platform::FsEvent& event, Clock::time_point now) {
    for (const fs::path& path : event.paths) {
        // mark calls back into follow_folders, so an entry that is itself a folder is handed to
        // noticed in turn. The recursion ends where noticed gives no entries.
        for (fs::path& entry : folders_->noticed(path, now))
            mark({platform::EventKind::create, {std::move(entry)}}, now);
    }
    // Comes after the loop, so a failure met while following these paths is reported with the same
    // event.
    report_watch_failure();
}

void OpenCodeWatchLoop::report_watch_failure() {
    // The flag is never cleared: the first failure seen is the one logged and kept in the warning
    // for the life of this loop.
    if (failure_reported_ || !folders_->failure()) return;
    const std::string text = fmt::format("Changes in some OpenCode folders are not seen: {}", *folders_->failure());
    log("WARN", text);
    if (warning_) warning_->set(text);
    failure_reported_ = true;
}

// The first component below storage decides where the id comes from: session/p1/s1.json gives s1
// from the file name, message/s1/m1.json gives s1 from the folder, and part/m1/p1.json has to go
// through message m1. Other folders give none.
std::optional<std::string> OpenCodeWatchLoop::session_of(const fs::path& path) {
    if (!is_record_file(path)) return std::nullopt;
    const auto components = relative_components(path, storage_);
    if (!components || components->empty() || !is_text(components->front())) return std::nullopt;
    const std::string& kind = components->front();
    if (kind == "session") {
        if (components->size() < 3 || !is_text((*components)[1])) return std::nullopt;
        const std::string& file = (*components)[2];
        // is_record_file looked at the last component, which in a deeper path is not this one, so
        // the ending is tested again before five characters are cut off: s1.json leaves s1.
        if (!is_text(file) || file.size() < 5 || !file.ends_with(".json")) return std::nullopt;
        return file.substr(0, file.size() - 5);
    }
    if (kind == "message") {
        if (components->size() < 3 || !is_text((*components)[1])) return std::nullopt;
        // Without a project for the session the file marks nothing; mark then hands it to
        // note_message_file, which keeps it for the next copy.
        if (!opencode_session_project(storage_, (*components)[1])) return std::nullopt;
        // Remembering the folder lets the message's parts skip the search. Erasing the failed
        // search lifts its waiting time, so a part that comes next is not held back by it.
        message_folders_.insert_or_assign(path.stem().string(), (*components)[1]);
        unfound_messages_.erase(path.stem().string());
        return (*components)[1];
    }
    if (kind == "part") return session_of_part(path);
    return std::nullopt;
}

// A part file counts only for a session whose project is one of the watched ones.
std::optional<std::string> OpenCodeWatchLoop::session_of_part(const fs::path& path) {
    auto session_id = session_of_part_file(path);
    if (!session_id) return std::nullopt;
    auto project_id = opencode_session_project(storage_, *session_id);
    // A project must be found even when all are watched; a part whose session has none yet marks
    // nothing.
    if (!project_id) return std::nullopt;
    if (!watched_names_) return session_id;
    // watched_names_ holds names while the session gives a project id, so the list is read again
    // to get from the id to the worktree and from there to the name.
    auto projects = list_opencode_projects(storage_);
    if (!projects) return std::nullopt;
    auto project = std::find_if(projects->begin(), projects->end(),
                                [&](const OpenCodeProject& p) { return p.id == *project_id; });
    if (project == projects->end()) return std::nullopt;
    const std::string name = opencode_project_name(project->worktree);
    if (std::find(watched_names_->begin(), watched_names_->end(), name) == watched_names_->end()) return std::nullopt;
    return session_id;
}

// The message's own folder when it was seen; else a search through every session's folder, made
// again for a message that none held only after a few seconds: a search costs a look into every
// session's folder, and a message's parts often come before it.
std::optional<std::string> OpenCodeWatchLoop::session_of_part_file(const fs::path& path) {
    // Parts lie in a folder named after their message: part/m1/p1.json belongs to m1.
    const std::string message_id = path.parent_path().filename().string();
    if (auto folder = message_folders_.find(message_id); folder != message_folders_.end()) {
        const fs::path message_file = storage_ / "message" / folder->second / (message_id + ".json");
        // A remembered folder whose message file gives no session id is not the end: the search
        // below still gets its turn.
        if (auto session_id = session_id_of_message_file(message_file)) return session_id;
    }
    const auto now = Clock::now();
    // A search that failed at 10 s holds back others until 15 s; at exactly 15 s the next part
    // file may search again.
    if (auto searched = unfound_messages_.find(message_id);
        searched != unfound_messages_.end() && now - searched->second < kSearchAgainAfter) {
        return std::nullopt;
    }
    auto session_id = session_id_for_part_file(storage_, path);
    // `now` was read before the search, so the waiting time counts from its start, and each
    // further failure sets it anew.
    if (session_id) unfound_messages_.erase(message_id);
    else unfound_messages_.insert_or_assign(message_id, now);
    return session_id;
}

void OpenCodeWatchLoop::rebuild_due(Clock::time_point now) {
    if (folders_) folders_->let_go_of_quiet(now);
    // Uses the same limit as session_of_part_file, so an entry dropped here would no longer have
    // held back a search. Without this, messages that never turn up would pile up in the map.
    std::erase_if(unfound_messages_, [&](const auto& item) { return now - item.second >= kSearchAgainAfter; });
    copies_.forget_unused_since(now - std::chrono::hours(1));
    for (const std::string& session_id : take_due_opencode_sessions(pending_, now, quiet_period_)) {
        auto rebuilt = rebuild(session_id);
        if (rebuilt) {
            // Forgets the earlier failure, so that one after this success counts as new and is
            // logged.
            reported_.forget(session_id);
            continue;
        }
        // Tried again on every turn: logged once until one of the session's files changes.
        const auto message = fmt::format("Failed to aggregate session {}: {}", session_id, rebuilt.error());
        const auto changed = pending_[session_id].last_change.time_since_epoch();
        // The first field is fixed and the second comes from last_change, so the version differs
        // only after a new mark. Retries with the same message in between stay out of the log.
        const FileVersion version{0, std::chrono::duration_cast<std::chrono::nanoseconds>(changed).count()};
        if (reported_.first_report(session_id, version, message)) log("ERROR", message);
    }
}

// A session that fails here, or whose event is not published, stays marked and is tried again.
Status OpenCodeWatchLoop::rebuild(const std::string& session_id) {
    using Step = OpenCodeSessionCopyError::Step;
    // When only the publishing failed last time, the changes are already erased, and the retry
    // passes an empty set.
    auto copy = copies_.update(session_id, changes_[session_id]);
    // Erased only after success: a failed copy leaves the noted changes for the next try, together
    // with those that arrive until then.
    if (copy) changes_.erase(session_id);
    if (!copy) {
        switch (copy.error().step) {
            case Step::aggregate:
                return fail(fmt::format("Failed to parse OpenCode session {}: {}", session_id, copy.error().error));
            case Step::convert:
                return fail(fmt::format("Failed to convert OpenCode JSONL to canonical: {}", copy.error().error));
            case Step::cache_path: return fail(fmt::format("Failed to get canonical path: {}", copy.error().error));
            case Step::write: return fail(std::move(copy.error().error));
        }
    }
    const std::string& project = copy->session.project_name;
    log("INFO", fmt::format("📝 Aggregated session {} → {} ({} bytes, project: {})", session_id, copy->path.string(),
                            copy->bytes, project));
    // A size that cannot be read becomes 0 and does not hold back the event.
    const std::uint64_t size = get_file_size(copy->path).value_or(0);
    if (auto published = bus_.publish_event(provider_id::opencode, {session_id, project, copy->path, size}); !published) {
        log("ERROR", fmt::format("Failed to publish session event: {}", published.error()));
        // Gives success because the copy was made and the error is already logged. The flag below
        // is not reached, so the session stays due and the next turn copies and publishes again.
        return {};
    }
    pending_[session_id].needs_processing = false;
    return {};
}


// NOLINTBEGIN(performance-unnecessary-value-param): the type of start_watcher in the provider table
Result<WatcherRuntime> start_opencode_monitoring(std::vector<std::string> /*projects*/,
                                                 std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus) {
    // Empty options mean the defaults: waits of 500 ms and a quiet period of 2000 ms.
    return start_opencode_monitoring_with(std::move(upload_queue), std::move(bus), {});
}
// NOLINTEND(performance-unnecessary-value-param)

Result<WatcherRuntime> start_opencode_monitoring_with(std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus,
                                                      OpenCodeWatchOptions options) {
    log("INFO", "🔍 Starting OpenCode file monitoring");
    auto config = load_provider_config(provider_id::opencode);
    if (!config) return fail(fmt::format("Failed to load provider config: {}", config.error()));
    if (!config->enabled) return fail("OpenCode provider is not enabled");

    const fs::path home = expand_tilde_owned(config->homeDirectory);
    if (!path_exists(home)) return fail(fmt::format("OpenCode home directory does not exist: {}", home.string()));
    const fs::path storage = home / "storage";
    if (!path_exists(storage))
        return fail(fmt::format("OpenCode storage directory does not exist: {}", storage.string()));

    auto names = watched_names(*config, storage);
    if (!names) return std::unexpected(std::move(names.error()));
    log("INFO", fmt::format("📁 Monitoring {} OpenCode projects: {}", names->size(), fmt::join(*names, ", ")));

    auto created = platform::create_notifier({.poll_interval = std::chrono::seconds(2), .compare_contents = false});
    if (!created) return std::unexpected(std::move(created.error()));
    // Shared because both the watched folders and the runtime hold it.
    std::shared_ptr<platform::Notifier> notifier = std::move(*created);
    auto folders = std::make_shared<OpenCodeWatchedFolders>(notifier, storage);
    // The time comes from the file clock, the one modification times are given in; the loop's
    // steady clock cannot be compared with them.
    if (auto watched = folders->start(fs::file_time_type::clock::now()); !watched) {
        return std::unexpected(std::move(watched.error()));
    }
    log("INFO", fmt::format("📂 Watching OpenCode storage: {}", storage.string()));

    // With every project selected, one made after the start is watched too.
    std::optional<std::vector<std::string>> watched;
    if (config->projectSelection != "ALL") watched = std::move(*names);
    // Held by the loop, which sets the text, and by the runtime.
    auto warning = std::make_shared<WatchWarning>();
    auto loop = std::make_shared<OpenCodeWatchLoop>(storage, std::move(watched), std::move(bus), options.quiet_period,
                                                    std::move(folders), warning);
    return WatcherRuntime(std::move(notifier), std::move(upload_queue), opencode_watch_hooks(loop, options),
                          std::move(warning));
}

void stop_opencode_monitoring(WatcherRuntime& watcher) {
    // Returns without joining the thread.
    watcher.clear_running();
    log("INFO", "🛑 Stopping OpenCode file monitoring");
}

}  // namespace sessalink::providers::opencode
