/*
 * Keeps the written copies of Cursor chats in step with their SQLite stores, first through one
 * import and then through the hooks of a watcher runtime. A notification is mapped to a session id
 * and handed to LogCommitFollower, which converts that chat at once and afterwards compares data
 * versions on the connections it kept. At a longer interval, ActiveChatPoller makes a similar
 * comparison for the chats the application database lists as active. Both paths end in
 * convert_cursor_snapshot, which publishes an event when the copy changed. The two objects share
 * one CursorGrowths, and a data version is stored beside the connection it was read from, since it
 * means nothing to another one.
 */
#include "providers/cursor/watcher.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "base/provider_ids.h"
#include "database/connection.h"
#include "logs/app_log.h"
#include "platform/line_reader.h"
#include "platform/utf8_text.h"
#include "providers/cursor/db.h"
#include "providers/cursor/discovery.h"
#include "providers/cursor/scanner.h"
#include "records/record_writing.h"
#include "settings/provider_config.h"

namespace sessalink::providers::cursor {
namespace fs = std::filesystem;
namespace {

const Logger watcher_log{"sessalink_desktop::providers::cursor::watcher"};

// Compared with the folder name's length in bytes, not characters. Together with the hyphen test
// it checks the shape of an id, not its full syntax.
constexpr std::size_t kSessionIdBytes = 36;

// The error_code overload keeps a failed lookup from throwing. A path whose existence cannot be
// determined counts as absent, and so does an empty one.
bool path_exists(const fs::path& path) {
    std::error_code error;
    return !path.empty() && fs::exists(fs::status(path, error));
}

// Blank lines are left out so that a trailing newline or an empty line does not pass for a record:
// "a\n\nb\n" gives 2.
std::size_t non_blank_lines(std::string_view text) {
    const auto lines = platform::split_lines(text);
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [](std::string_view line) { return !platform::is_blank(line); }));
}

// In WAL mode a commit only writes to the log while the writer keeps its connection open. Its
// other changes are no commit: a reader creates an empty log, and the last connection to close
// removes it once it is written back into the store.
bool is_commit_to_log(const fs::path& path, platform::EventKind kind) {
    return kind == platform::EventKind::modify && path.filename() == "store.db-wal";
}

// Runs a discovery of the whole home and takes the first chat with the id, so the cost grows with
// the number of chats, not with the size of this one.
Result<CursorSession> discover_chat(const std::string& session_id, const fs::path& home) {
    auto chats = discover_cursor_sessions(home);
    if (!chats) return std::unexpected(std::move(chats.error()));
    auto chat = std::find_if(chats->begin(), chats->end(),
                             [&](const CursorSession& found) { return found.session_id == session_id; });
    if (chat == chats->end()) return fail(fmt::format("Session {} not found after discovery", session_id));
    return std::move(*chat);
}

// Whether another connection committed since `data_version` was read; keeps the new version.
bool moved(database::Connection& store, std::int64_t& data_version) {
    auto version = read_cursor_data_version(store);
    // A failed read counts as not moved and leaves the baseline as it was, so the next call
    // compares against the same version again.
    if (!version || *version == data_version) return false;
    data_version = *version;
    return true;
}

// The store of the first chat listed with the id, before any store is opened.
std::optional<fs::path> listed_store(const std::string& session_id, const fs::path& home) {
    auto stores = list_chat_stores(home);
    // A listing that fails looks the same to the caller as a chat that is not there: unread()
    // warns and does not keep the chat for another try.
    if (!stores) return std::nullopt;
    for (ChatStore& store : *stores) {
        if (store.session_id == session_id) return std::move(store.store);
    }
    return std::nullopt;
}

// A cheap probe on a connection of its own: the metadata itself is dropped, and what counts is
// whether it could be read.
Status metadata_reads(const fs::path& store) {
    auto connection = open_cursor_store(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    if (auto metadata = read_cursor_session_metadata(*connection); !metadata)
        return std::unexpected(std::move(metadata.error()));
    return {};
}

void log(std::string_view level, const std::string& message) {
    // Any level other than exactly "INFO" is written as an error, a warning included.
    if (level == "INFO") watcher_log.info(message);
    else watcher_log.error(message);
}

// New chats are converted as their stores change, and followed for a while after a commit to
// their log; the active ones are polled between waits.
WatchHooks cursor_watch_hooks(const fs::path& home, events::EventBus bus, CursorWatchOptions options) {
    // Shared pointers let both hooks hold the same objects for as long as the hooks live. No lock
    // guards this state, so the two hooks have to run on one thread.
    auto growths = std::make_shared<CursorGrowths>(kGrownChats);
    auto poller = std::make_shared<ActiveChatPoller>(home, bus, growths);
    // This moves the bus away, so it has to come after the poller has taken its copy.
    auto follower = std::make_shared<LogCommitFollower>(home, std::move(bus), options.follow_for, growths);
    // Starting from now puts the first poll one full interval after the hooks are made; the
    // initial import has just read the chats.
    auto last_poll = std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::now());
    return {.provider = "cursor",
            .receive_timeout = options.receive_timeout,
            .log = {.write = log,
                    .watch = "Filesystem watch",
                    .ended = "🛑 Cursor watcher shutting down",
                    .closed_after_stop_is_stop = true},
            .on_change =
                [follower](const platform::FsEvent& event) {
                    auto session_id = cursor_session_of_event(event);
                    if (!session_id) return;
                    watcher_log.info(fmt::format("🆕 New Cursor session detected: {}", *session_id));
                    // A commit to the log may not be visible to readers yet, so that chat is
                    // followed through a kept connection; a change to the store file is converted
                    // once. A notification that holds both paths and is a modification takes the
                    // log branch.
                    if (is_log_commit(event)) follower->log_changed(*session_id);
                    else follower->store_changed(*session_id);
                },
            .removals_too = true,
            .after_wait =
                [poller, follower, last_poll, interval = options.poll_interval] {
                    // Runs after each wait, outside the interval test below, so a commit that
                    // becomes visible late is picked up without waiting for the next poll.
                    follower->check();
                    // A clock set back pauses polling until it passes the last poll again.
                    const auto now = std::chrono::system_clock::now();
                    if (now < *last_poll || now - *last_poll < interval) return;
                    // The time of the last poll is taken after both calls, so the interval runs
                    // from the end of one round to the start of the next, and a slow round is not
                    // followed at once by another. Unread chats are retried at this slower pace
                    // because retry_unread tries them whether or not their store moved.
                    poller->poll();
                    follower->retry_unread();
                    *last_poll = std::chrono::system_clock::now();
                }};
}

}  // namespace

// NOLINTBEGIN(performance-unnecessary-value-param): the type of start_watcher in the provider table
Result<WatcherRuntime> start_cursor_monitoring(std::vector<std::string> /*projects*/,
                                               std::shared_ptr<UploadQueue> /*queue*/, events::EventBus bus) {
    // Empty options take the defaults of CursorWatchOptions: waits of 100 ms, 5 s between polls
    // and 60 s of following.
    return start_cursor_monitoring_with(std::move(bus), {});
}
// NOLINTEND(performance-unnecessary-value-param)

Result<WatcherRuntime> start_cursor_monitoring_with(events::EventBus bus, CursorWatchOptions options) {
    watcher_log.info("🔍 Starting Cursor session monitoring");
    auto config = load_provider_config("cursor");
    if (!config) return fail(fmt::format("Failed to load provider config: {}", config.error()));
    if (!config->enabled) return fail("Cursor provider is not enabled");
    // std::filesystem does not expand a tilde, so a home such as "~/x" has to be resolved before
    // paths are built from it.
    const fs::path home = expand_tilde_owned(config->homeDirectory);

    watcher_log.info("📊 Scanning existing Cursor sessions...");
    // A failed import is logged and the start goes on: the chats can still be converted later, as
    // their stores change.
    if (auto imported = import_cursor_sessions(home, bus); imported) {
        watcher_log.info(
            fmt::format("✨ Initial scan complete: {} sessions, {} messages", imported->processed, imported->messages));
    } else {
        watcher_log.warn(fmt::format("⚠️  Initial scan encountered errors: {}", imported.error()));
    }

    const fs::path chats = home / "chats";
    // Unlike a failed import this ends the start, because without the folder there is nothing to
    // attach the watch to.
    if (!path_exists(chats)) return fail(fmt::format("Cursor chats directory not found: {}", chats.string()));
    watcher_log.info(fmt::format("📁 Watching Cursor chats directory: {}", chats.string()));
    auto notifier = platform::create_notifier({.poll_interval = std::chrono::seconds(2), .compare_contents = false});
    if (!notifier) return std::unexpected(std::move(notifier.error()));
    // The watch is recursive because a store lies in its chat's own folder below `chats`, not
    // directly in it.
    if (auto watched = (*notifier)->watch(chats, platform::WatchMode::recursive); !watched) {
        return std::unexpected(std::move(watched.error()));
    }
    return WatcherRuntime(std::move(*notifier), nullptr, cursor_watch_hooks(home, std::move(bus), options));
}

void stop_cursor_monitoring(WatcherRuntime& watcher) { watcher.clear_running(); }

CursorWatcherStatus cursor_watcher_status(const WatcherRuntime& watcher) {
    const bool running = watcher.is_running();
    auto active = get_active_cursor_sessions();
    // A failed query is reported as 0 active chats, so a zero here does not prove that there are
    // none.
    return {running, active ? active->size() : 0};
}

Result<std::string> serialize_cursor_watcher_status(const CursorWatcherStatus& status) {
    return write_reply([&](platform::JsonWriter& out) {
        out.begin_object();
        out.member("is_running", status.is_running);
        out.member("active_sessions", status.active_sessions);
        out.end_object();
        return Status{};
    });
}

// Paths are tried in order and the first that fits gives the id. A file or store folder name that
// is empty or not UTF-8 ends the search for the whole event, while another file name, or a folder
// of the wrong shape, just moves on to the next path.
std::optional<std::string> cursor_session_of_event(const platform::FsEvent& event) {
    for (const fs::path& path : event.paths) {
        const std::string file = path.filename().native();
        if (file.empty() || !platform::is_valid_utf8(file)) return std::nullopt;
        if (file != "store.db" && !is_commit_to_log(path, event.kind)) continue;
        const std::string folder = path.parent_path().filename().native();
        if (folder.empty() || !platform::is_valid_utf8(folder)) return std::nullopt;
        if (folder.size() == kSessionIdBytes && folder.find('-') != std::string::npos) return folder;
    }
    return std::nullopt;
}

bool is_log_commit(const platform::FsEvent& event) {
    return std::any_of(event.paths.begin(), event.paths.end(),
                       [&](const fs::path& path) { return is_commit_to_log(path, event.kind); });
}

Status process_cursor_session(const std::string& session_id, const events::EventBus& bus, const fs::path& home) {
    // Starts with no recorded growth, so the copy is made from the whole store, and what is
    // learned about it is dropped on return.
    CursorGrowths none(1);
    return process_cursor_session(session_id, bus, home, none);
}

Status process_cursor_session(const std::string& session_id, const events::EventBus& bus, const fs::path& home,
                              CursorGrowths& growths) {
    auto chat = discover_chat(session_id, home);
    if (!chat) return std::unexpected(std::move(chat.error()));
    auto store = open_cursor_store(chat->store_path);
    if (!store) return std::unexpected(std::move(store.error()));
    // The data version this gives is ignored: the connection ends with this call, and the number
    // could not be compared through another one.
    auto converted = convert_cursor_snapshot(*chat, *store, bus, growths.at(session_id));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return {};
}

Result<std::int64_t> convert_cursor_snapshot(const CursorSession& chat, database::Connection& store,
                                             const events::EventBus& bus, std::optional<CursorGrowth>& growth) {
    std::int64_t data_version = 0;
    std::optional<WrittenChatCopy> copy;
    {
        // One read of the store: a deferred transaction takes no lock that the store's writer would
        // wait for, and, having only read, it needs no commit.
        const auto snapshot = database::Transaction::begin(store, database::TransactionMode::deferred);
        if (!snapshot) return std::unexpected(snapshot.error());
        // Read inside the same transaction as the records. Read after it, the version could
        // already include a commit that the records lack, and a caller keeping that version would
        // take the commit as converted.
        auto version = read_cursor_data_version(store);
        if (!version) return std::unexpected(std::move(version.error()));
        auto written = write_cursor_chat_copy(chat, store, growth);
        if (!written) return std::unexpected(std::move(written.error()));
        data_version = *version;
        copy = std::move(*written);
    }
    // The block above has ended the transaction before anything is published, so a slow publish
    // does not hold the store's snapshot open. When there is no copy or it did not change, the
    // version is still returned, so that the caller can move its baseline forward.
    if (!copy || !copy->changed) return data_version;
    auto published = bus.publish_event(
        provider_id::cursor,
        {chat.session_id, cursor_project_name(chat.project_path, chat.metadata), copy->path, copy->size});
    // The copy is already written at this point; the error tells the caller that its event did not
    // go out.
    if (!published) return std::unexpected(std::move(published.error()));
    return data_version;
}

Result<std::vector<std::pair<std::string, std::string>>> get_active_cursor_sessions() {
    // The lock is held until return, so it covers the statement and all its rows, not just the
    // preparation.
    auto lock = database::lock_connection();
    if (!lock) return std::unexpected(std::move(lock.error()));
    // One hour in milliseconds: 60 * 60 * 1000. With a clock of 10,000,000 the cutoff is
    // 6,400,000, and a session that began exactly then still counts.
    const std::int64_t cutoff = database::now_ms() - 3'600'000;
    auto statement = lock->connection().prepare(
        "SELECT session_id, file_path\n"
        "                 FROM main.agent_sessions\n"
        "                 WHERE provider = 'cursor'\n"
        "                 AND session_end_time IS NULL\n"
        "                 AND (session_start_time >= ? OR (session_start_time IS NULL AND created_at >= ?))\n"
        "                 ORDER BY COALESCE(session_start_time, created_at) DESC\n"
        "                 LIMIT 50");
    if (!statement) return std::unexpected(std::move(statement.error()));
    // The same cutoff fills both placeholders, one for the start time and one for the creation
    // time used in its absence.
    statement->bind_all(cutoff, cutoff);
    std::vector<std::pair<std::string, std::string>> sessions;
    for (;;) {
        auto row = statement->step();
        // An error on one row fails the whole query, so a caller does not mistake a shortened list
        // for the full one.
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return sessions;
        auto id = statement->text(0);
        if (!id) return std::unexpected(std::move(id.error()));
        auto file = statement->text(1);
        if (!file) return std::unexpected(std::move(file.error()));
        sessions.emplace_back(std::move(*id), std::move(*file));
    }
}

ActiveChatPoller::ActiveChatPoller(fs::path home, events::EventBus bus, std::shared_ptr<CursorGrowths> growths)
    : home_(std::move(home)), bus_(std::move(bus)), growths_(std::move(growths)) {}

void ActiveChatPoller::poll() {
    auto active = get_active_cursor_sessions();
    if (!active) {
        watcher_log.error(fmt::format("Failed to query active sessions: {}", active.error()));
        // Returning before the clean-up below keeps the tracked connections and baselines, so one
        // failed query does not make changes since the last round go unnoticed.
        return;
    }
    watcher_log.debug(fmt::format("🔄 Polling {} active Cursor sessions", active->size()));
    std::set<std::string, std::less<>> listed;
    for (const auto& [session_id, file] : *active) listed.insert(session_id);
    // A chat that left the active list gives up its entry, and with it its open connection. If it
    // is listed again later, it starts from a new baseline.
    std::erase_if(tracked_, [&](const auto& entry) { return !listed.contains(entry.first); });

    for (const auto& [session_id, file] : *active) {
        auto entry = tracked_.find(session_id);
        // A new chat gets its baseline and is examined in the same round. If nothing was committed
        // between the two reads the versions match, and it is left alone until a later commit.
        if (entry == tracked_.end()) entry = tracked_.emplace(session_id, track(session_id)).first;
        examine(session_id, file, entry->second);
    }
}

// A chat's baseline: its store, a connection kept for its data versions, and the first of them.
ActiveChatPoller::TrackedChat ActiveChatPoller::track(const std::string& session_id) const {
    TrackedChat chat;
    // An id that is not found leaves an empty path, which path_exists turns down, so examine
    // passes over the chat as long as this entry stays tracked.
    chat.store = find_cursor_session(session_id, home_).value_or(fs::path());
    if (!path_exists(chat.store)) return chat;
    auto connection = open_cursor_store(chat.store);
    if (!connection) return chat;
    chat.connection.emplace(std::move(*connection));
    // A version that cannot be read leaves 0 as the baseline, so a later reading other than 0
    // counts as a change and leads to a check.
    chat.data_version = read_cursor_data_version(*chat.connection).value_or(0);
    return chat;
}

void ActiveChatPoller::examine(const std::string& session_id, const std::string& canonical_file, TrackedChat& chat) {
    if (!path_exists(chat.store)) return;
    // Makes up for a store that track() could not open. The baseline is still 0 then, so the first
    // version read is compared with that.
    if (!chat.connection) {
        auto connection = open_cursor_store(chat.store);
        if (!connection) {
            watcher_log.warn(fmt::format("Failed to check session {}: {}", session_id, connection.error()));
            return;
        }
        chat.connection.emplace(std::move(*connection));
    }
    auto version = read_cursor_data_version(*chat.connection);
    if (!version) {
        watcher_log.warn(fmt::format("Failed to check session {}: {}", session_id, version.error()));
        return;
    }
    if (*version == chat.data_version) return;
    // Kept before anything else, so a failed check waits for the next commit.
    chat.data_version = *version;

    // A copy this thread grows needs no count: converting it reads only the rows added.
    if (!growths_->at(session_id) && path_exists(canonical_file)) {
        auto changed = content_changed(chat, canonical_file);
        if (!changed) {
            watcher_log.debug(
                fmt::format("Could not verify content change for {}: {}, will reprocess", session_id, changed.error()));
        } else if (!*changed) {
            watcher_log.debug(fmt::format("Session {} data_version changed but content unchanged, skipping", session_id));
            return;
        }
    }
    watcher_log.info(fmt::format("🔄 Session {} has content changes, reprocessing", session_id));
    // The conversion opens its own connection, and the baseline stays at the version read above. A
    // commit made in between may therefore be converted now and still cause one more check at the
    // next poll.
    if (auto processed = process_cursor_session(session_id, bus_, home_, *growths_); !processed) {
        watcher_log.warn(fmt::format("Failed to reprocess session {}: {}", session_id, processed.error()));
    }
}

// Whether the number of decoded records differs from the non-blank lines of the copy.
Result<bool> ActiveChatPoller::content_changed(const TrackedChat& chat, const std::string& canonical_file) const {
    auto store = open_cursor_store(chat.store);
    if (!store) return std::unexpected(std::move(store.error()));
    auto records = read_cursor_blobs(*store);
    if (!records) return std::unexpected(std::move(records.error()));
    auto text = platform::read_utf8_file(canonical_file);
    if (!text) return std::unexpected(std::move(text.error()));
    // The copy is taken to hold one record per non-blank line: 13 records against 12 lines mean a
    // change, 12 against 12 mean none.
    return records->size() != non_blank_lines(*text);
}

LogCommitFollower::LogCommitFollower(fs::path home, events::EventBus bus, std::chrono::milliseconds follow_for,
                                     std::shared_ptr<CursorGrowths> growths)
    : home_(std::move(home)), bus_(std::move(bus)), follow_for_(follow_for), growths_(std::move(growths)) {}

void LogCommitFollower::log_changed(const std::string& session_id) {
    // A new connection each time: the store may have been replaced since the last one opened it.
    followed_.erase(session_id);
    auto followed = follow(session_id);
    if (!followed) {
        unread(session_id, followed.error());
        return;
    }
    unread_.erase(session_id);
    watcher_log.debug(fmt::format("✅ Processed new session: {}", session_id));
    // emplace leaves an existing entry as it is, so the erase at the top is also what lets the new
    // connection and deadline take effect.
    followed_.emplace(session_id, std::move(*followed));
}

void LogCommitFollower::store_changed(const std::string& session_id) {
    // A chat that is already being followed keeps its connection, version and deadline; this
    // conversion does not touch them.
    if (auto processed = process_cursor_session(session_id, bus_, home_, *growths_); !processed) {
        unread(session_id, processed.error());
        return;
    }
    unread_.erase(session_id);
    watcher_log.debug(fmt::format("✅ Processed new session: {}", session_id));
}

// A chat whose store is gone (a removal's notification) is not waited for. The chat is read once
// more after its connection took its first version: a commit that read missed moves it then.
void LogCommitFollower::unread(const std::string& session_id, const std::string& error) {
    // Drops the earlier path, connection and baseline, which may belong to a store since replaced.
    // Without it the emplace at the end would keep the old entry.
    unread_.erase(session_id);
    const auto warn = [&] {
        watcher_log.warn(fmt::format("❌ Failed to process new session {}: {}", session_id, error));
    };
    auto store_path = listed_store(session_id, home_);
    if (!store_path) {
        warn();
        return;
    }
    UnreadChat chat{std::move(*store_path), std::nullopt, 0};
    // Opening the connection has to come before the second read, or a commit between the two would
    // not show as a move. If the store cannot be opened, the chat is kept without a connection;
    // check() then passes over it, and it waits for retry_unread() or its next notification.
    if (auto store = open_cursor_store(chat.path); store) {
        chat.data_version = read_cursor_data_version(*store).value_or(0);
        chat.store.emplace(std::move(*store));
    }
    // False means that the second read succeeded and the chat is now followed, so the first error
    // is not worth a warning.
    if (!read_again(session_id, chat.path)) return;
    warn();
    unread_.emplace(session_id, std::move(chat));
}

// Only a store whose metadata reads is worth a discovery of every chat.
bool LogCommitFollower::read_again(const std::string& session_id, const fs::path& path) {
    auto readable = metadata_reads(path);
    auto followed = readable ? follow(session_id) : std::unexpected(std::move(readable.error()));
    if (!followed) {
        watcher_log.debug(fmt::format("Session {} cannot be read yet: {}", session_id, followed.error()));
        return true;
    }
    watcher_log.debug(fmt::format("✅ Processed new session: {}", session_id));
    // The chat may still be followed from an earlier commit, as store_changed() leaves that entry
    // in place. Assigning replaces the connection and its version together, so they stay a
    // matching pair.
    followed_.insert_or_assign(session_id, std::move(*followed));
    return false;
}

void LogCommitFollower::retry_unread() {
    // read_again() adds to followed_ and leaves unread_ alone, so the iterator stays valid across
    // the call; erase gives the next one. A store that is gone is dropped without an attempt to
    // read it.
    for (auto chat = unread_.begin(); chat != unread_.end();) {
        const fs::path& path = chat->second.path;
        if (!path_exists(path) || !read_again(chat->first, path)) chat = unread_.erase(chat);
        else ++chat;
    }
}

Result<LogCommitFollower::FollowedChat> LogCommitFollower::follow(const std::string& session_id) {
    auto chat = discover_chat(session_id, home_);
    if (!chat) return std::unexpected(std::move(chat.error()));
    auto store = open_cursor_store(chat->store_path);
    if (!store) return std::unexpected(std::move(store.error()));
    auto converted = convert_cursor_snapshot(*chat, *store, bus_, growths_->at(session_id));
    if (!converted) return std::unexpected(std::move(converted.error()));
    // The version is the one the snapshot was read at, so a commit made since then shows up in
    // check(). The deadline counts from the end of the conversion, on a clock that changes to the
    // system time do not affect: done at 10 s with the default 60 s, it falls at 70 s.
    return FollowedChat{std::move(*chat), std::move(*store), *converted, std::chrono::steady_clock::now() + follow_for_};
}

void LogCommitFollower::check() {
    const auto now = std::chrono::steady_clock::now();
    // Conversions made below do not extend the deadline; it takes a new notification or a
    // successful new read to set another.
    std::erase_if(followed_, [&](const auto& entry) { return entry.second.until <= now; });
    for (auto& [session_id, followed] : followed_) {
        auto version = read_cursor_data_version(followed.store);
        // A version that cannot be read is passed over quietly, and the chat stays followed until
        // its deadline.
        if (!version || *version == followed.data_version) continue;
        // Kept before the conversion, so a failed one waits for the next commit.
        followed.data_version = *version;
        watcher_log.info(fmt::format("🔄 Session {} changed after its notification, reprocessing", session_id));
        auto converted = convert_cursor_snapshot(followed.chat, followed.store, bus_, growths_->at(session_id));
        // The snapshot may be newer than the version compared above. With a baseline of 3, the
        // loop sees 4, another commit lands, and the conversion reads at 5; keeping 5 avoids
        // converting that same commit again in the next cycle.
        if (converted) followed.data_version = *converted;
        else watcher_log.warn(fmt::format("Failed to reprocess session {}: {}", session_id, converted.error()));
    }
    for (auto chat = unread_.begin(); chat != unread_.end();) {
        UnreadChat& unread = chat->second;
        // moved() has already stored the new version when it gives true, so a read that fails
        // again waits for a further commit instead of being repeated in each cycle.
        if (!unread.store || !moved(*unread.store, unread.data_version)) {
            ++chat;
            continue;
        }
        if (read_again(chat->first, unread.path)) ++chat;
        else chat = unread_.erase(chat);
    }
}

}  // namespace sessalink::providers::cursor
