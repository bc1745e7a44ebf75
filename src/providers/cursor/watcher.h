#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/sqlite.h"
#include "events/bus.h"
#include "platform/notifier.h"
#include "platform/result.h"
#include "providers/common/recent_states.h"
#include "providers/common/watcher_runtime.h"
#include "providers/cursor/chat_growth.h"
#include "providers/cursor/discovery.h"
#include "records/watcher_status.h"
#include "upload_queue/queue_manager.h"

namespace sessalink::providers::cursor {

// The status command's reply: the count of chats active within the hour, in place of the upload counts.
struct CursorWatcherStatus {
    bool is_running = false;
    std::uint64_t active_sessions = 0;
};

struct CursorWatchOptions {
    std::chrono::milliseconds receive_timeout{100};
    std::chrono::milliseconds poll_interval{5000};  // between two polls of the active chats
    std::chrono::milliseconds follow_for{60'000};   // a chat's follow-up after its log last changed
};

// Imports every existing chat (converted, written and published on the bus), then watches the
// `chats` folder of the configured Cursor home. `projects` and the queue are accepted and not read.
Result<WatcherRuntime> start_cursor_monitoring(std::vector<std::string> projects, std::shared_ptr<UploadQueue> queue,
                                               events::EventBus bus);
Result<WatcherRuntime> start_cursor_monitoring_with(events::EventBus bus, CursorWatchOptions options);

// Clears the running flag; the thread leaves at the start of its next cycle. Safe to repeat.
void stop_cursor_monitoring(WatcherRuntime& watcher);

CursorWatcherStatus cursor_watcher_status(const WatcherRuntime& watcher);
Result<std::string> serialize_cursor_watcher_status(const CursorWatcherStatus& status);

// The chat a notification names: the folder of a path whose file is exactly "store.db", or a
// change to its "store.db-wal", when that folder's name is 36 bytes long and holds a hyphen.
std::optional<std::string> cursor_session_of_event(const platform::FsEvent& event);

// Whether the notification is a change to a store's write-ahead log: a commit through a
// connection the writer keeps open.
bool is_log_commit(const platform::FsEvent& event);

// The copies the watch thread grows, of the chats it converted last.
using CursorGrowths = RecentStates<CursorGrowth>;
inline constexpr std::size_t kGrownChats = 16;

// Converts one chat again from its store, writes its copy and publishes it; with `growth`, only
// what the store gained since (see write_cursor_chat_copy).
Status process_cursor_session(const std::string& session_id, const events::EventBus& bus,
                              const std::filesystem::path& home);
Status process_cursor_session(const std::string& session_id, const events::EventBus& bus,
                              const std::filesystem::path& home, CursorGrowths& growths);

// Converts a chat from an open connection to its store, writes its copy and publishes it when it
// changed. Gives the store's data version as of what it read: the records and the version come
// from one read.
Result<std::int64_t> convert_cursor_snapshot(const CursorSession& chat, database::Connection& store,
                                             const events::EventBus& bus, std::optional<CursorGrowth>& growth);

// The `cursor` sessions of the application database without an end time that began (or, without
// a start time, were created) within the last hour: (session id, canonical file), newest first, at
// most 50.
Result<std::vector<std::pair<std::string, std::string>>> get_active_cursor_sessions();

// The watch thread's re-examination of the active chats: a chat is converted again when its
// store's data version moved and its record count no longer matches its canonical copy.
class ActiveChatPoller {
public:
    ActiveChatPoller(std::filesystem::path home, events::EventBus bus,
                     std::shared_ptr<CursorGrowths> growths = std::make_shared<CursorGrowths>(kGrownChats));
    void poll();

private:
    struct TrackedChat {
        std::filesystem::path store;
        std::optional<database::Connection> connection;  // data versions compare only through one connection
        std::int64_t data_version = 0;
    };

    TrackedChat track(const std::string& session_id) const;
    void examine(const std::string& session_id, const std::string& canonical_file, TrackedChat& chat);
    Result<bool> content_changed(const TrackedChat& chat, const std::string& canonical_file) const;

    std::filesystem::path home_;
    events::EventBus bus_;
    std::shared_ptr<CursorGrowths> growths_;
    std::map<std::string, TrackedChat, std::less<>> tracked_;
};

// The chats whose write-ahead log changed lately. A commit reaches the log before readers can
// see it, so its notification may come while a new connection still reads the store without it,
// and nothing tells when they can. A chat is converted through a connection kept with the data
// version it read, and converted again whenever that version moves while it is followed.
//
// A notified chat that cannot be read yet (a store made and filled just after its folder appeared)
// is read again whenever its store moves, at each retry and on its next notification, until it
// converts or its store goes away.
class LogCommitFollower {
public:
    LogCommitFollower(std::filesystem::path home, events::EventBus bus, std::chrono::milliseconds follow_for,
                      std::shared_ptr<CursorGrowths> growths = std::make_shared<CursorGrowths>(kGrownChats));

    // Converts the chat now and follows it for `follow_for` from now.
    void log_changed(const std::string& session_id);
    // Converts the chat whose store a notification named.
    void store_changed(const std::string& session_id);
    // Converts again each followed chat whose store moved since; lets go of those followed long
    // enough. Reads again the chats not read yet whose store moved.
    void check();
    // Reads again every chat not read yet.
    void retry_unread();

private:
    struct FollowedChat {
        CursorSession chat;
        database::Connection store;
        std::int64_t data_version = 0;
        std::chrono::steady_clock::time_point until;
    };
    // A connection opened after the failed read, and the version it saw first: a commit the read
    // missed moves it.
    struct UnreadChat {
        std::filesystem::path path;
        std::optional<database::Connection> store;
        std::int64_t data_version = 0;
    };

    // Converts the chat through a new connection, which it keeps.
    Result<FollowedChat> follow(const std::string& session_id);
    // Keeps the chat for reading again, warning of `error` unless it reads at once.
    void unread(const std::string& session_id, const std::string& error);
    // A chat not read yet, read again from its store at `path`; whether it is still not read.
    bool read_again(const std::string& session_id, const std::filesystem::path& path);

    std::filesystem::path home_;
    events::EventBus bus_;
    std::chrono::milliseconds follow_for_;
    std::shared_ptr<CursorGrowths> growths_;
    std::map<std::string, FollowedChat, std::less<>> followed_;
    std::map<std::string, UnreadChat, std::less<>> unread_;
};

}  // namespace sessalink::providers::cursor
