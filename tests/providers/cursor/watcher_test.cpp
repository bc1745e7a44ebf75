/*
 * Runs the Cursor watcher against real SQLite stores in a temporary home and checks the converted
 * copies, published events, log lines and database rows that result. The fixture builds chats and
 * counts events per session. Some tests go through the start and stop commands and wait for file
 * notifications; others drive the poller or the log follower by hand on a bus without a saver, so
 * that each step's events can be counted exactly. In those, the order of commit, check and count
 * is the test itself: a count taken earlier would charge an event to the wrong step.
 */
#include "providers/cursor/watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <regex>
#include <thread>
#include <utility>

#include <asio/thread_pool.hpp>

#include "app/setup.h"
#include "commands/router.h"
#include "database/sqlite.h"
#include "events/handlers.h"
#include "providers/cursor/cursor_store.h"
#include "providers/cursor/scanner.h"
#include "settings/provider_config.h"
#include "support/app_log_capture.h"
#include "support/live_app_test.h"
#include "support/text_files.h"
#include "support/wait_for.h"
#include "watchers/watcher_registry.h"
#include "watchers/watcher_startup.h"

namespace sessalink::providers::cursor {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using sessalink::testing::wait_for;
using testing::chat_metadata;
using testing::chat_store;
using testing::field;
using ::testing::HasSubstr;
using testing::hex;
using testing::make_project_entry;
using testing::make_store;

using testing::kCreated;

// A store row holding one protobuf message, its bytes written as hex for make_store. The first
// test's log line shows that such rows are counted as assistant messages.
json message_blob(std::string id, const std::string& text) {
    return {{"id", std::move(id)}, {"hex", hex(field(1, field(1, text)) + field(2, "u-" + text))}};
}

class CursorWatcherTest : public sessalink::testing::LiveAppTest {
protected:
    // The base set-up comes first, since the rest writes into the home and saves a provider
    // config. The configured ~/.cursor is the same folder as cursor_, which lies directly under
    // the test home.
    void SetUp() override {
        LiveAppTest::SetUp();
        app_log_home();
        fs::create_directories(workspace_);
        make_project_entry(cursor_, workspace_.string());
        fs::create_directories(cursor_ / "chats");
        enable("~/.cursor");
    }

    void enable(std::string home, bool enabled = true) {
        ProviderConfig config;
        config.enabled = enabled;
        config.homeDirectory = std::move(home);
        ASSERT_TRUE(save_provider_config("cursor", config));
    }

    // Checks with EXPECT because a fatal ASSERT returns no value and so cannot be used in a
    // function that returns a path.
    fs::path add_chat(const std::string& session_id, json blobs) {
        fs::path store = chat_store(cursor_, workspace_.string(), session_id);
        EXPECT_TRUE(make_store(store, {{"meta", chat_metadata("chat", kCreated)}, {"blobs", std::move(blobs)}}));
        return store;
    }

    // A store with a writer that keeps its connection open, as Cursor does.
    database::Connection open_writer(const fs::path& store) {
        auto writer = database::Connection::open(store);
        EXPECT_TRUE(writer) << writer.error();
        // In WAL mode SQLite normally folds the log into the store and deletes it when the last
        // connection closes. The caller therefore has to keep the returned connection alive for as
        // long as commits should stay in the log.
        EXPECT_TRUE(writer->execute_script("PRAGMA journal_mode=WAL"));
        return std::move(*writer);
    }

    // The text doubles as the row's id, so one store needs a different text for each message.
    // Outside an explicit transaction the insert commits by itself; inside fill's BEGIN it waits
    // for the COMMIT.
    static void commit_message(database::Connection& writer, const std::string& text) {
        auto insert = writer.prepare("INSERT INTO blobs (id, data) VALUES (?, ?)");
        ASSERT_TRUE(insert);
        insert->bind(1, text);
        insert->bind_blob(2, testing::unhex(message_blob(text, text)["hex"].get<std::string>()));
        ASSERT_TRUE(insert->run());
    }

    // The folder my-ws is the last part of workspace_, so the two have to change together.
    fs::path copy_of(std::string_view session_id) const {
        return home_.data_dir() / "sessions" / "cursor" / "my-ws" / (std::string(session_id) + ".jsonl");
    }

    // The events of one session published since the last call that asked for it.
    std::size_t published(std::string_view session_id, platform::BroadcastReceiver<events::AppEvent>& events) {
        // Draining counts the events of other sessions as well, so asking for one chat loses
        // nothing of another. With one event each for import-1 and import-2, the first question
        // empties the receiver and returns 1, and the second still finds its 1 in unread_.
        while (auto event = events.try_recv()) {
            if (event->provider == "cursor") ++unread_[event->kind.session_id];
        }
        return std::exchange(unread_[std::string(session_id)], 0);
    }
    std::size_t published(std::string_view session_id) { return published(session_id, events_); }

    // The row id joins session and provider, so one session id can be stored for two providers. A
    // start or end left out is written as SQL NULL. The creation time defaults to the moment of
    // the call, which matters when a test leaves the start out.
    void add_active_row(const std::string& session_id, const fs::path& file, std::optional<std::int64_t> start,
                        std::optional<std::int64_t> end = std::nullopt, std::int64_t created = database::now_ms(),
                        const std::string& provider = "cursor") {
        sql("INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, "
            "session_start_time, session_end_time, created_at, uploaded_at) VALUES (?, ?, 'p', ?, 'f', ?, 0, ?, ?, ?, 0)",
            {session_id + provider, provider, session_id, file.string(), start ? json(*start) : json(),
             end ? json(*end) : json(), created});
    }

    fs::path cursor_ = home_.path() / ".cursor";
    fs::path workspace_ = home_.path() / "code" / "my-ws";
    // Events already drained but not yet asked for, by session id. It is shared by every receiver
    // a test passes to published.
    std::map<std::string, std::size_t> unread_;
};

TEST_F(CursorWatcherTest, ImportsEveryChatThenFollowsNewStoresUntilStopped) {
    add_chat("import-1", {message_blob("a", "one"), message_blob("b", "two")});
    add_chat("import-2", {message_blob("c", "three")});

    // The scan runs within the call, so the copies and events can be checked at once without
    // waiting. The projects argument does not narrow it: both chats are imported though neither
    // belongs to the project named.
    ASSERT_TRUE(call("start_cursor_watcher", {{"projects", json::array({"ignored"})}}));
    EXPECT_TRUE(fs::exists(copy_of("import-1")));
    EXPECT_TRUE(fs::exists(copy_of("import-2")));
    EXPECT_EQ(published("import-1"), 1u);
    EXPECT_EQ(published("import-2"), 1u);
    EXPECT_NE(app_log_line_with("✨ Initial scan complete: 2 sessions, 3 messages"), "");
    EXPECT_NE(app_log_line_with("Conversion stats for session import-1: 2 messages (0 user [0 JSON + 0 protobuf], "
                                "2 assistant [0 JSON + 2 protobuf], 0 system, 0 tool_use, 0 tool_result, 0 skipped, "
                                "0 failed)"),
              "");
    // Rows are saved from the published events in the background, so they have to be waited for.
    EXPECT_TRUE(wait_for([&] { return sql("SELECT session_id FROM agent_sessions").size() == 2; }));
    EXPECT_EQ(*call("get_cursor_watcher_status"), CommandValue::parse(R"({"is_running":true,"active_sessions":0})"));

    // New chats are recognised from notifications by a folder name in this 36-character form. A
    // name such as import-1 is good enough for the scan, but would not be picked up here.
    const std::string fresh = "0f0f0f0f-1111-4222-8333-444444444444";
    add_chat(fresh, {message_blob("d", "four")});
    EXPECT_TRUE(wait_for([&] { return fs::exists(copy_of(fresh)); }));
    EXPECT_NE(app_log_line_with("🆕 New Cursor session detected: " + fresh), "");

    // The store's own writes give a few notifications; reading it afterwards gives none. A chat
    // written later is a fence: notifications arrive in order, so once its event is published,
    // every notification before it has been handled.
    const auto pass_fence = [&](const std::string& fence) {
        // Waiting for the fence also drains events of the fresh chat, which collect in unread_
        // until they are asked for.
        add_chat(fence, {message_blob("f", fence)});
        EXPECT_TRUE(wait_for([&] { return published(fence) > 0; })) << fence;
    };
    pass_fence("0f0f0f0f-2222-4222-8333-444444444444");
    // Drops the events caused by writing the fresh store. Had reading it caused a notification,
    // the event would come before the second fence and the count below would not be zero.
    published(fresh);
    pass_fence("0f0f0f0f-3333-4222-8333-444444444444");
    EXPECT_EQ(published(fresh), 0u);

    ASSERT_TRUE(call("stop_cursor_watcher"));
    // The command may return before the watcher has finished, so its last log line is waited for.
    EXPECT_TRUE(wait_for([&] { return !app_log_line_with("🛑 Cursor watcher shutting down").empty(); }));
    EXPECT_EQ(*call("get_cursor_watcher_status"), CommandValue::parse(R"({"is_running":false,"active_sessions":0})"));
    // Stopping a watcher that is not running succeeds as well.
    EXPECT_TRUE(call("stop_cursor_watcher"));
}

TEST_F(CursorWatcherTest, ABrokenStoreIsLoggedOnceUntilItChanges) {
    const std::string good = "1a1a1a1a-1111-4222-8333-444444444444";
    add_chat(good, {message_blob("a", "one")});
    const fs::path broken = chat_store(cursor_, workspace_.string(), "broken-store");
    write_text_file(broken, "not a database");
    // Counts log lines about the broken store whatever the reason given, adding one for each line
    // that contains the text.
    const auto warnings = [] {
        std::size_t count = 0;
        for (const std::string& line : app_log_lines())
            count += line.find("for session broken-store: ") != std::string::npos;
        return count;
    };
    // Processing the good chat also comes across the broken store beside it. Three rounds must
    // leave one warning, not three.
    for (int notification = 0; notification < 3; ++notification)
        EXPECT_TRUE(process_cursor_session(good, bus_, cursor_));
    EXPECT_EQ(warnings(), 1u);
    // The new text has another length, so the file differs in size even if both writes get the
    // same timestamp.
    write_text_file(broken, "still not a database, now longer");
    EXPECT_TRUE(process_cursor_session(good, bus_, cursor_));
    EXPECT_EQ(warnings(), 2u);
}

TEST_F(CursorWatcherTest, TheStartUpStartsTheWatcherOfAnEnabledProvider) {
    add_chat("startup-1", {message_blob("a", "one")});
    auto_start_provider_watchers(*state_);
    EXPECT_NE(state_->watchers->lock().find("cursor"), nullptr);
    EXPECT_TRUE(fs::exists(copy_of("startup-1")));
    EXPECT_NE(app_log_line_with("Cursor watcher started automatically"), "");
}

TEST_F(CursorWatcherTest, StartRefusesWhatItCannotWatch) {
    // The three refusals build on one another: the provider is switched off, then enabled with a
    // home that has no chats folder, and last the default chats folder is removed while the config
    // still names ~/elsewhere.
    enable("~/.cursor", false);
    EXPECT_EQ(call("start_cursor_watcher", {{"projects", json::array()}}).error(),
              "Failed to start Cursor watcher: Cursor provider is not enabled");

    enable("~/elsewhere");
    const std::string elsewhere = (home_.path() / "elsewhere" / "chats").string();
    EXPECT_EQ(call("start_cursor_watcher", {{"projects", json::array()}}).error(),
              "Failed to start Cursor watcher: Cursor chats directory not found: " + elsewhere);
    // A failed scan is logged as a warning and does not decide the reply; the start goes on and is
    // then refused for the missing directory.
    EXPECT_THAT(app_log_line_with("Initial scan encountered errors: Cursor is not installed or the chats directory was "
                                  "not found at '" +
                                  elsewhere),
                HasSubstr("⚠️  Initial scan"));

    fs::remove_all(cursor_ / "chats");
    // The message names the folder under ~/.cursor although the config points elsewhere, so that
    // folder is checked before the scan and before the configured one.
    EXPECT_EQ(call("start_cursor_watcher", {{"projects", json::array()}}).error(),
              "Cannot start watcher: Cursor chats directory '" + (cursor_ / "chats").string() +
                  "' does not exist. Please install Cursor or create a session.");
    // A refused start must not leave an entry behind in the registry.
    EXPECT_EQ(state_->watchers->lock().size(), 0u);
}

// Cursor keeps its store's connection open while it runs; in WAL mode a commit then changes only
// the store's write-ahead log, never the store file itself.
TEST_F(CursorWatcherTest, CommitsThroughAnOpenWalConnectionAreCaptured) {
    const std::string id = "0f0f0f0f-5555-4222-8333-444444444444";
    const fs::path store = add_chat(id, {message_blob("a", "one")});
    // Opened before the watcher starts and held to the end of the test, so both later commits go
    // through a connection that was there all along.
    database::Connection writer = open_writer(store);
    ASSERT_TRUE(call("start_cursor_watcher", {{"projects", json::array()}}));
    // Searches for the text as a complete content value, so that a match elsewhere in the line
    // does not count.
    const auto copied = [&](const std::string& text) {
        return wait_for(
            [&] { return read_text_file(copy_of(id)).find(R"("content":")" + text + '"') != std::string::npos; });
    };
    EXPECT_TRUE(copied("one"));
    for (const std::string text : {"two", "three"}) {
        commit_message(writer, text);
        EXPECT_TRUE(copied(text)) << text;
    }
    // Shows that the log was still there after the commits, so the store was not closed and folded
    // together in the meantime.
    EXPECT_TRUE(fs::exists(store.string() + "-wal"));
    ASSERT_TRUE(call("stop_cursor_watcher"));
}

TEST(CursorWatcherStatus, ReplyGivesTheActiveChatsInPlaceOfUploads) {
    EXPECT_EQ(serialize_cursor_watcher_status({true, 2}).value(), R"({"is_running":true,"active_sessions":2})");
}

TEST_F(CursorWatcherTest, NotificationsNameAChatOnlyThroughItsStore) {
    const std::string id = "0f0f0f0f-1111-4222-8333-444444444444";
    const fs::path chat = cursor_ / "chats" / "hash" / id;
    struct Case {
        std::vector<fs::path> paths;
        std::optional<std::string> expected;
    };
    // The 35- and 37-character names contain a dash, so their length is what rules them out; the
    // 36-character name has the right length but no dash. A path that is not a store is skipped in
    // favour of a later one, but a name that is not valid UTF-8 discards the whole event.
    const std::vector<Case> cases = {
        {{chat / "store.db"}, id},
        {{chat / "store.db-wal"}, std::nullopt},  // removed: written back into the store
        {{chat / "store.db-shm"}, std::nullopt},
        {{chat / "STORE.DB"}, std::nullopt},
        {{chat.parent_path() / std::string(35, 'a').replace(3, 1, "-") / "store.db"}, std::nullopt},
        {{chat.parent_path() / std::string(37, 'a').replace(3, 1, "-") / "store.db"}, std::nullopt},
        {{chat.parent_path() / std::string(36, 'a') / "store.db"}, std::nullopt},
        {{chat / "other", chat / "store.db"}, id},
        {{chat / "bad\xff", chat / "store.db"}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cursor_session_of_event({platform::EventKind::remove, c.paths}), c.expected) << c.paths.back();
    }
    // A commit that a writer with its connection open adds to the store's write-ahead log.
    EXPECT_EQ(cursor_session_of_event({platform::EventKind::modify, {chat / "store.db-wal"}}), id);
    EXPECT_EQ(cursor_session_of_event({platform::EventKind::create, {chat / "store.db-wal"}}), std::nullopt);
}

TEST_F(CursorWatcherTest, ActiveChatsAreTheRecentUnendedCursorRowsNewestFirst) {
    const std::int64_t now = database::now_ms();
    const std::int64_t minute = 60'000;
    add_active_row("ended", "f", now, now);
    // The rows at 59 and 61 minutes enclose the limit of one hour. Both were created just now, so
    // the start time decides when there is one.
    add_active_row("59-minutes", "f59", now - 59 * minute);
    add_active_row("61-minutes", "f", now - 61 * minute);
    // Without a start time the creation time stands in. Ten minutes ago is newer than 59, so this
    // row comes first in the result.
    add_active_row("created-recently", "fc", std::nullopt, std::nullopt, now - 10 * minute);
    add_active_row("other-provider", "f", now, std::nullopt, now, "codex");
    EXPECT_EQ(get_active_cursor_sessions().value(),
              (std::vector<std::pair<std::string, std::string>>{{"created-recently", "fc"}, {"59-minutes", "f59"}}));

    // Together with the two rows above, 53 chats are active and the list stops at 50. Starts lie
    // one second apart going back from now, which makes many-0 the newest.
    for (int i = 0; i < 51; ++i) add_active_row(fmt::format("many-{}", i), "f", now - i * 1000);
    auto active = get_active_cursor_sessions();
    ASSERT_EQ(active->size(), 50u);
    EXPECT_EQ(active->front().first, "many-0");

    database::close_database();
    EXPECT_EQ(get_active_cursor_sessions().error(), database::kNoConnectionError);
}

TEST_F(CursorWatcherTest, PollConvertsAnActiveChatWhenItsStoreChangedAndItsCountsDiffer) {
    const std::string id = "poll-chat";
    const fs::path store = add_chat(id, {message_blob("a", "one"), message_blob("b", "two")});
    // The poller finds chats through their active rows, so the test writes the row itself, with
    // the path where the copy will appear.
    add_active_row(id, copy_of(id), database::now_ms());
    // A bus nobody saves from: a saved Cursor chat gets an end time and so leaves the active list.
    const events::EventBus quiet = events::create_event_bus(events::event_bus_capacity);
    auto events = quiet.subscribe();
    // The lambda hides the fixture's method of the same name, hence the explicit this. It reads
    // the quiet bus instead of the application's.
    const auto published = [&](std::string_view session) { return this->published(session, events); };
    ActiveChatPoller poller(cursor_, quiet);

    poller.poll();  // the baseline; nobody wrote since
    EXPECT_EQ(published(id), 0u);

    // make_store adds to the existing store here, which now holds three messages.
    ASSERT_TRUE(make_store(store, {{"blobs", {message_blob("c", "three")}}}));
    poller.poll();  // no copy yet: converted without a content check
    EXPECT_EQ(published(id), 1u);
    EXPECT_EQ(read_text_file(copy_of(id)).find("three") != std::string::npos, true);
    EXPECT_NE(app_log_line_with("🔄 Session poll-chat has content changes, reprocessing"), "");

    // A row that is no message: the store has changed, but the copy's three lines still match its
    // three records, so nothing is converted. The second poll shows that the change is not held
    // over either.
    ASSERT_TRUE(make_store(store, {{"blobs", {{{"id", "tree"}, {"hex", "12056162"}}}}}));
    poller.poll();  // moved, but three records still match three lines
    EXPECT_EQ(published(id), 0u);
    poller.poll();
    EXPECT_EQ(published(id), 0u);

    // Four records against three lines, so this change does lead to a conversion.
    ASSERT_TRUE(make_store(store, {{"blobs", {message_blob("d", "four")}}}));
    poller.poll();
    EXPECT_EQ(published(id), 1u);
}

// A commit reaches the log, and so its notification comes, before readers can see it; nothing
// comes once they can.
TEST_F(CursorWatcherTest, AChatWhoseLogChangedIsConvertedAgainWhenItsStoreMovesWhileFollowed) {
    const std::string id = "0f0f0f0f-6666-4222-8333-444444444444";
    database::Connection writer = open_writer(add_chat(id, {message_blob("a", "one")}));
    const events::EventBus quiet = events::create_event_bus(events::event_bus_capacity);
    auto events = quiet.subscribe();
    const auto published = [&](std::string_view session) { return this->published(session, events); };
    // The last argument is how long a chat stays followed after its log changed. A minute outlasts
    // the test; the follower with zero below lets go at its first check.
    LogCommitFollower follower(cursor_, quiet, std::chrono::minutes(1));

    // Converts at once and starts following the chat. Later checks convert again only when the
    // store has moved since.
    follower.log_changed(id);
    EXPECT_EQ(published(id), 1u);
    follower.check();  // nobody wrote since
    EXPECT_EQ(published(id), 0u);

    commit_message(writer, "two");  // seen only after the notification's conversion
    follower.check();
    EXPECT_EQ(published(id), 1u);
    EXPECT_NE(read_text_file(copy_of(id)).find(R"("content":"two")"), std::string::npos);
    follower.check();
    EXPECT_EQ(published(id), 0u);

    LogCommitFollower brief(cursor_, quiet, std::chrono::milliseconds(0));
    brief.log_changed(id);
    EXPECT_EQ(published(id), 1u);
    // This commit would be seen if the chat were still followed, so the zero below comes from the
    // expired time and not from an unchanged store.
    commit_message(writer, "three");
    brief.check();  // let go
    EXPECT_EQ(published(id), 0u);
}

// Cursor makes a chat's store right after its folder and fills it in one burst, its connection
// kept open: the notifications may all come before the store can be read.
TEST_F(CursorWatcherTest, AChatThatCannotBeReadYetIsReadAgainUntilItConverts) {
    const events::EventBus quiet = events::create_event_bus(events::event_bus_capacity);
    auto events = quiet.subscribe();
    const auto published = [&](std::string_view session) { return this->published(session, events); };
    LogCommitFollower follower(cursor_, quiet, std::chrono::minutes(1));
    // Tables, metadata and message go into one transaction, so a reader sees either the empty
    // store or the finished chat and never a half-filled one. A failed ASSERT leaves just this
    // lambda, not the test.
    const auto fill = [](database::Connection& writer) {
        ASSERT_TRUE(writer.execute_script("BEGIN; CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
                                          "CREATE TABLE blobs (id TEXT PRIMARY KEY, data BLOB);"));
        auto meta = writer.prepare("INSERT INTO meta (key, value) VALUES ('0', ?)");
        ASSERT_TRUE(meta);
        meta->bind(1, hex(testing::store_json(chat_metadata("chat", kCreated))));
        ASSERT_TRUE(meta->run());
        commit_message(writer, "one");
        ASSERT_TRUE(writer.execute_script("COMMIT"));
    };

    // Moved by the writer's commit: read again at once.
    const std::string burst = "0f0f0f0f-7777-4222-8333-444444444444";
    const fs::path burst_store = chat_store(cursor_, workspace_.string(), burst);
    fs::create_directories(burst_store.parent_path());
    database::Connection writer = open_writer(burst_store);
    follower.log_changed(burst);  // the empty store: no tables yet
    EXPECT_NE(app_log_line_with("❌ Failed to process new session " + burst), "");
    // The store could be opened but has not moved since the failed attempt, so the check has
    // nothing new to read.
    follower.check();
    EXPECT_EQ(published(burst), 0u);
    fill(writer);
    follower.check();
    EXPECT_EQ(published(burst), 1u);
    EXPECT_NE(read_text_file(copy_of(burst)).find(R"("content":"one")"), std::string::npos);
    // Once converted, the chat is neither moved nor waiting, so both ways of reading it again stay
    // silent.
    follower.check();
    follower.retry_unread();
    EXPECT_EQ(published(burst), 0u);

    // Not a store yet when notified, so nothing to watch it through: read again at the retry.
    const std::string late = "0f0f0f0f-8888-4222-8333-444444444444";
    const fs::path late_store = chat_store(cursor_, workspace_.string(), late);
    write_text_file(late_store, "not a database yet");
    follower.store_changed(late);
    // The file is still not a database, so this attempt fails too, and the chat has to stay on the
    // list for the next one.
    follower.retry_unread();
    EXPECT_EQ(published(late), 0u);
    // The plain file has to go first, because SQLite would refuse to open it as a database.
    fs::remove(late_store);
    database::Connection late_writer = open_writer(late_store);
    fill(late_writer);
    follower.retry_unread();
    EXPECT_EQ(published(late), 1u);
    follower.retry_unread();
    EXPECT_EQ(published(late), 0u);

    // A store that went away is not waited for.
    const std::string gone = "0f0f0f0f-9999-4222-8333-444444444444";
    const fs::path gone_store = chat_store(cursor_, workspace_.string(), gone);
    write_text_file(gone_store, "");
    follower.store_changed(gone);
    fs::remove_all(gone_store.parent_path());
    // The store is missing at this retry, which ends the wait. The chat made readable at the same
    // path afterwards is therefore not picked up by the next retry.
    follower.retry_unread();
    fs::create_directories(gone_store.parent_path());
    database::Connection gone_writer = open_writer(gone_store);
    fill(gone_writer);
    follower.retry_unread();
    EXPECT_EQ(published(gone), 0u);
}

// The blobs of the growth test, one commit each: every form of message, and rows that are none.
std::vector<std::string> growth_blobs() {
    const std::string tool_call = R"({"type":"tool-call","toolCallId":"t1","toolName":"read_file","args":{"p":1}})";
    // The order matters: the tool result refers by t1 to the call in the blob before it, so it
    // arrives in a later commit than its call. The tree blob and the empty message test commits
    // that move the store without adding a line.
    return {
        R"({"role":"system","content":"be brief"})",
        R"({"role":"user","content":[{"type":"text","text":"hi"}]})",
        R"({"id":"j1","role":"assistant","content":[{"type":"text","text":"looking"},)" + tool_call + "]}",
        field(2, "u-tool") + field(4, R"({"id":"c1","role":"tool","content":[{"type":"tool-result",)"
                                      R"("toolCallId":"t1","toolName":"read_file","output":"x = 1"}]})"),
        testing::unhex("12056162"),  // a tree blob: no message
        field(1, field(1, "done")) + field(2, "u-done"),
        field(1, ""),  // a message that gives no line
        R"({"id":"j2","role":"assistant","content":[{"type":"reasoning","text":"hm"},{"type":"text","text":"ok"}]})",
    };
}

// Stores the bytes as given under an id of the caller's choice, unlike commit_message, which
// builds a protobuf message from a text.
void insert_blob(database::Connection& writer, const std::string& id, const std::string& data) {
    auto insert = writer.prepare("INSERT INTO blobs (id, data) VALUES (?, ?)");
    ASSERT_TRUE(insert);
    insert->bind(1, id);
    insert->bind_blob(2, data);
    ASSERT_TRUE(insert->run());
}

// Lines carry identifiers drawn anew by every conversion, and each chat its own id.
std::string comparable(std::string copy, const std::string& session_id) {
    // Blanks the value but keeps the key, so a line that lacks the key altogether still shows up
    // as a difference.
    copy = std::regex_replace(copy, std::regex(R"("uuid":"[^"]*")"), R"("uuid":"")");
    // The id serves as a pattern as it stands, which works because hex digits and dashes match
    // themselves there.
    return std::regex_replace(copy, std::regex(session_id), "<chat>");
}

std::vector<std::string> uuids_of(const std::string& copy) {
    std::vector<std::string> uuids;
    // The expression needs a name of its own: the iterator refers to it while it runs, and a
    // temporary would be gone by then.
    const std::regex uuid(R"("uuid":"[^"]*")");
    for (auto found = std::sregex_iterator(copy.begin(), copy.end(), uuid); found != std::sregex_iterator(); ++found)
        uuids.push_back(found->str());
    return uuids;
}

// A chat followed through its open writer grows its copy by the lines of each commit's blobs
// alone, and the copy stays the one a whole conversion of the store gives.
TEST_F(CursorWatcherTest, ACommitAddsOnlyTheLinesOfItsBlobsToTheCopyAWholeConversionGives) {
    const std::string grown = "0f0f0f0f-aaaa-4222-8333-444444444444";
    const std::string whole = "0f0f0f0f-bbbb-4222-8333-444444444444";
    database::Connection grown_writer = open_writer(add_chat(grown, json::array()));
    database::Connection whole_writer = open_writer(add_chat(whole, json::array()));
    const events::EventBus quiet = events::create_event_bus(events::event_bus_capacity);
    auto events = quiet.subscribe();
    LogCommitFollower follower(cursor_, quiet, std::chrono::minutes(1));
    // Converts the second chat from scratch and compares it with the followed one. That chat is
    // never given to the follower, so its copy shows what a whole conversion makes of the same
    // rows.
    const auto expect_whole = [&](const std::string& step) {
        ASSERT_TRUE(process_cursor_session(whole, quiet, cursor_)) << step;
        EXPECT_EQ(comparable(read_text_file(copy_of(grown)), grown), comparable(read_text_file(copy_of(whole)), whole))
            << step;
    };
    const auto commit_both = [&](const std::string& id, const std::string& data) {
        insert_blob(grown_writer, id, data);
        insert_blob(whole_writer, id, data);
    };

    commit_both("first", field(1, field(1, "first")) + field(2, "u-first"));
    // There is no copy to extend yet, so this first conversion sets the starting point from which
    // the checks below grow it.
    follower.log_changed(grown);
    expect_whole("first");
    std::size_t blob = 0;
    for (const std::string& data : growth_blobs()) {
        const std::vector<std::string> before = uuids_of(read_text_file(copy_of(grown)));
        // The row id counts from zero while the step name is built after the increment: a failure
        // at blob 3 belongs to row b2, the third entry.
        commit_both(fmt::format("b{}", blob++), data);
        follower.check();
        const std::vector<std::string> after = uuids_of(read_text_file(copy_of(grown)));
        // The comparison below reads as many values from after as before holds, so a shorter list
        // has to stop the test first.
        ASSERT_GE(after.size(), before.size());
        // A whole conversion draws new identifiers, so an unchanged beginning shows that the
        // earlier lines were left alone.
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "earlier lines converted again";
        expect_whole(fmt::format("blob {}", blob));
    }

    // What growing cannot follow is converted whole, drawing new identifiers (the system
    // message's has none of its own): a row taken from the store, a copy another writer replaced.
    const auto last_uuids = uuids_of(read_text_file(copy_of(grown)));
    // Takes the newest row, b7, out of both stores so that they stay comparable.
    ASSERT_TRUE(grown_writer.execute_script("DELETE FROM blobs WHERE rowid = (SELECT max(rowid) FROM blobs)"));
    ASSERT_TRUE(whole_writer.execute_script("DELETE FROM blobs WHERE rowid = (SELECT max(rowid) FROM blobs)"));
    follower.check();
    // One changed value is enough as proof, since growing keeps all earlier ones.
    EXPECT_NE(uuids_of(read_text_file(copy_of(grown))).at(1), last_uuids.at(1));
    expect_whole("a row taken");

    const std::string before_scan = read_text_file(copy_of(grown));
    // The scan writes the copies anew with the same content but other identifiers, so the file is
    // no longer the one the follower wrote.
    ASSERT_TRUE(scan_cursor_sessions(cursor_, std::nullopt));
    EXPECT_EQ(comparable(before_scan, grown), comparable(read_text_file(copy_of(grown)), grown));
    const auto scanned = uuids_of(read_text_file(copy_of(grown)));
    commit_both("after-scan", field(1, field(1, "after the scan")) + field(2, "u-after"));
    follower.check();
    // Had the follower added its line to the scanned copy, this value would have stayed the same.
    EXPECT_NE(uuids_of(read_text_file(copy_of(grown))).at(1), scanned.at(1));
    expect_whole("a copy replaced");
}

}  // namespace
}  // namespace sessalink::providers::cursor
