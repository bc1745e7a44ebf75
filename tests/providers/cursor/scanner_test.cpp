/*
 * Runs the import and the scan of Cursor chats against SQLite stores built under a temporary home,
 * then compares the returned counts or sessions with the copies on disk, the published events and
 * the log. Import and scan write a chat to the same copy, so several tests ask when an existing
 * copy may be kept: the inode tells a kept copy from a rewritten one, and backdated store times
 * separate settled stores from fresh ones. A hook called before a rename lets two tests stop or
 * hold the work midway.
 */
#include "providers/cursor/scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "events/bus.h"
#include "platform/atomic_file.h"
#include "providers/common/skipped_files.h"
#include "providers/cursor/cursor_store.h"
#include "support/app_log_capture.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::cursor {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::chat_metadata;
using testing::chat_store;
using testing::field;
using testing::hex;
using testing::make_project_entry;
using testing::make_store;

// The text sits in field 1 of a message that is itself field 1; field 2 is an id made from the
// blob's. Id "a" with text "hello" gives 0a 07 0a 05 68 65 6c 6c 6f and then 12 03 75 2d 61, where
// the outer length 7 covers the inner tag, its length byte and five letters.
json text_blob(const std::string& id, const std::string& text) {
    return {{"id", id}, {"hex", hex(field(1, field(1, text)) + field(2, "u-" + id))}};
}

class CursorScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_log_home();
        // Chats are filed under a hash of the workspace path, so finding the path again takes both
        // the folder and its projects entry: the entry writes "/" as "-", and only the folder on
        // disk shows that the hyphen in my-ws is a real one.
        fs::create_directories(workspace_);
        make_project_entry(cursor_, workspace_.string());
    }
    // The tests' hooks capture locals by reference, so a hook left in place would use dead
    // variables at the next test's first rename.
    void TearDown() override { platform::testing::set_before_rename_hook(nullptr); }

    fs::path add_chat(const std::string& session_id, std::int64_t created, json blobs) {
        fs::path store = chat_store(cursor_, workspace_.string(), session_id);
        EXPECT_TRUE(make_store(store, {{"meta", chat_metadata("chat", created)}, {"blobs", std::move(blobs)}}));
        return store;
    }

    // The folder is the last part of workspace_, so this path is right only for chats of that
    // workspace.
    fs::path copy_of(const std::string& session_id) const {
        return home_.data_dir() / "sessions" / "cursor" / "my-ws" / (session_id + ".jsonl");
    }

    // A store written an hour ago, as most are when the application starts.
    fs::path add_settled_chat(const std::string& session_id, json blobs) {
        fs::path store = add_chat(session_id, 1700000000000, std::move(blobs));
        settle(store);
        return store;
    }
    // Has to run after the last write to the store, because a commit or a file copy sets a new
    // write time.
    static void settle(const fs::path& store, std::chrono::minutes age = std::chrono::minutes(60)) {
        fs::last_write_time(store, fs::file_time_type::clock::now() - age);
    }

    // The copy's file, which a rewrite replaces.
    static std::uint64_t inode_of(const fs::path& path) {
        // A file that is not there gives 0, so a removed copy differs from the one later written
        // in its place.
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    TempHome home_;
    fs::path cursor_ = home_.path() / ".cursor";
    fs::path workspace_ = home_.path() / "code" / "my-ws";
};

TEST_F(CursorScannerTest, AStoppedImportEndsWithTheChatsItBegan) {
    // Has to be well above the number of chats converted together, or the import would be done
    // before the stop took effect.
    constexpr std::size_t kChats = 150;
    // The other stores are byte copies of this one, metadata included, so the chats differ only in
    // their folder names, which must therefore supply the session ids.
    const fs::path first = add_chat("chat-0", 1700000000000, {text_blob("a", "hello")});
    for (std::size_t i = 1; i < kChats; ++i) {
        const fs::path store = chat_store(cursor_, workspace_.string(), fmt::format("chat-{}", i));
        fs::create_directories(store.parent_path());
        fs::copy_file(first, store);
    }
    // The first copy put in place stops the import: the chats converted with it still finish.
    std::stop_source stop;
    platform::testing::set_before_rename_hook([&](const fs::path&) { stop.request_stop(); });
    const events::EventBus bus = events::create_event_bus(events::event_bus_capacity);
    auto events = bus.subscribe();

    auto counts = import_cursor_sessions(cursor_, bus, stop.get_token());
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_GT(counts->processed, 0u);
    EXPECT_LT(counts->processed, kChats);
    EXPECT_EQ(counts->failed, 0u);
    // Each chat holds one message, so the two counts must agree; chats left out by the stop are
    // not failures.
    EXPECT_EQ(counts->messages, counts->processed);

    std::size_t published = 0;
    while (auto event = events.try_recv()) {
        ++published;
        EXPECT_TRUE(fs::exists(copy_of(event->kind.session_id))) << event->kind.session_id;
    }
    EXPECT_EQ(published, counts->processed);
    std::size_t copies = 0;
    for (std::size_t i = 0; i < kChats; ++i) copies += fs::exists(copy_of(fmt::format("chat-{}", i))) ? 1 : 0;
    EXPECT_EQ(copies, counts->processed);
    EXPECT_NE(app_log_line_with(fmt::format("✨ Cursor scan complete: {} processed, 0 failed, {} messages",
                                            counts->processed, counts->processed)),
              "");
}

// Near the end of representable time the later messages' timestamps stop growing: the copy keeps
// timestamp order, the earlier message of an equal pair first.
TEST_F(CursorScannerTest, LinesOfAChatAtTheEndOfTimeAreWrittenInTimestampOrder) {
    constexpr std::int64_t kLastMillis = 9'223'372'036'854;
    // Messages are a second apart: "zero" is at kLastMillis - 1500, "one" at kLastMillis - 500,
    // and "two" would fall 500 ms beyond the limit.
    add_chat("late", kLastMillis - 1500, {text_blob("a", "zero"), text_blob("b", "one"), text_blob("c", "two")});

    auto sessions = scan_cursor_sessions(cursor_, std::nullopt);
    ASSERT_TRUE(sessions) << sessions.error();
    ASSERT_EQ(sessions->size(), 1u);
    const std::string copy = read_text_file(copy_of("late"));
    const auto at = [&](std::string_view text) { return copy.find(fmt::format(R"("content":"{}")", text)); };
    ASSERT_NE(at("one"), std::string::npos) << copy;
    // The expected order is zero, two, one: "two" cannot go past the end, so it sorts before
    // "one", and the duration is the 1000 ms from "zero" to "one".
    EXPECT_LT(at("zero"), at("two"));
    EXPECT_LT(at("two"), at("one"));
    EXPECT_EQ(sessions->front().duration_ms, 1000);
}

// A chat dropped while the stores are listed (a store that does not open, one without metadata)
// is a skipped file like one that fails to convert; each scan counts it, though it is logged once.
TEST_F(CursorScannerTest, ChatsDroppedWhileListingCountAmongTheSkippedFiles) {
    add_chat("good", 1700000000000, {text_blob("a", "hello")});
    const fs::path not_a_store = chat_store(cursor_, workspace_.string(), "garbage");
    write_text_file(not_a_store, std::string(4096, 'x'));
    ASSERT_TRUE(make_store(chat_store(cursor_, workspace_.string(), "no-meta"), {{"blobs", json::array()}}));
    for (int scan = 0; scan < 2; ++scan) {
        // Each round has its own tally, so the second scan must reach 2 by itself even though its
        // skips are not logged again.
        SkippedFileTally tally;
        auto sessions = scan_cursor_sessions(cursor_, std::nullopt);
        ASSERT_TRUE(sessions) << sessions.error();
        EXPECT_EQ(sessions->size(), 1u);
        std::size_t skipped = 0;
        for (const SkippedFiles& group : tally.groups()) skipped += group.count;
        EXPECT_EQ(skipped, 2u) << "scan " << scan;
    }
}

TEST_F(CursorScannerTest, AScanAfterTheImportReportsTheImportedCopiesWithoutWritingThemAgain) {
    // The stores are an hour old because one written just now would be converted again even with
    // its content unchanged.
    add_settled_chat("one", {text_blob("a", "hello"), text_blob("b", "again")});
    add_settled_chat("two", {text_blob("c", "bye")});
    const events::EventBus bus = events::create_event_bus(events::event_bus_capacity);
    auto events = bus.subscribe();
    auto counts = import_cursor_sessions(cursor_, bus);
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->messages, 3u);
    const std::uint64_t copy_one = inode_of(copy_of("one"));
    const std::string text_one = read_text_file(copy_of("one"));
    std::map<std::string, std::uint64_t> published_sizes;
    while (auto event = events.try_recv()) published_sizes[event->kind.session_id] = event->kind.file_size;

    auto sessions = scan_cursor_sessions(cursor_, std::nullopt);
    ASSERT_TRUE(sessions) << sessions.error();
    ASSERT_EQ(sessions->size(), 2u);
    EXPECT_EQ(inode_of(copy_of("one")), copy_one);
    EXPECT_EQ(read_text_file(copy_of("one")), text_one);
    for (const SessionInfo& session : *sessions) {
        EXPECT_EQ(session.file_path, copy_of(session.session_id));
        EXPECT_EQ(session.file_size, fs::file_size(session.file_path)) << session.session_id;
        // Indexing the map gives 0 for a session that had no event, so a missing event fails here
        // as well.
        EXPECT_EQ(session.file_size, published_sizes[session.session_id]) << session.session_id;
        EXPECT_EQ(session.project_name, "my-ws");
        EXPECT_EQ(session.cwd.value_or(""), workspace_.string());
    }
    EXPECT_EQ(sessions->front().session_id, "one");
    EXPECT_EQ(sessions->front().duration_ms, 1000);

    auto unselected = scan_cursor_sessions(cursor_, std::vector<std::string>{"elsewhere"});
    ASSERT_TRUE(unselected) << unselected.error();
    EXPECT_TRUE(unselected->empty());
}

TEST_F(CursorScannerTest, AnImportAfterTheScanPublishesTheScannedCopiesWithTheirStats) {
    // Carries an id but, instead of text, a field 4 that is not JSON. This blob fails to convert,
    // while "hello" beside it still gives the chat a message to copy.
    const json unreadable_complex = {{"id", "bad"}, {"hex", hex(field(2, "u-bad") + field(4, "not json"))}};
    add_settled_chat("one", {text_blob("a", "hello"), unreadable_complex});
    ASSERT_TRUE(scan_cursor_sessions(cursor_, std::nullopt));
    const std::uint64_t copy = inode_of(copy_of("one"));
    const events::EventBus bus = events::create_event_bus(events::event_bus_capacity);
    auto events = bus.subscribe();

    auto counts = import_cursor_sessions(cursor_, bus);
    ASSERT_TRUE(counts) << counts.error();
    // An unchanged inode means the import took over the scan's copy; it must still publish the
    // chat and count it as processed.
    EXPECT_EQ(inode_of(copy_of("one")), copy);
    auto event = events.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind.file_path, copy_of("one"));
    EXPECT_EQ(event->kind.file_size, fs::file_size(copy_of("one")));
    EXPECT_EQ(counts->processed, 1u);
    const std::string stats = app_log_line_with("Conversion stats for session one: ");
    EXPECT_NE(stats, "");
    EXPECT_NE(app_log_line_with("Failed to convert blob in session one: "), "") << stats;
}

// Whatever changed since the import, the scan converts the chat again and writes what it read.
TEST_F(CursorScannerTest, AChatWhoseStoreOrCopyChangedAfterTheImportIsConvertedAgain) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& store, const fs::path& copy)> change;
        bool new_text;
    };
    const std::vector<Case> cases = {
        {"message-added",
         [](const fs::path& store, const fs::path&) {
             ASSERT_TRUE(make_store(store, {{"blobs", {text_blob("n", "new text")}}}));
             // Adding the blob set the write time to now. Thirty minutes is old enough to count as
             // settled but differs from the hour the import saw, so the change itself has to cause
             // the conversion.
             settle(store, std::chrono::minutes(30));
         },
         true},
        // Written moments ago, a store may change again within the same tick of its clock.
        {"just-written", [](const fs::path& store, const fs::path&) { settle(store, std::chrono::minutes(0)); }, false},
        {"copy-removed", [](const fs::path&, const fs::path& copy) { fs::remove(copy); }, false},
        {"copy-replaced", [](const fs::path&, const fs::path& copy) { write_text_file(copy, "edited"); }, false},
    };
    const events::EventBus bus = events::create_event_bus(events::event_bus_capacity);
    auto events = bus.subscribe();
    // Chats of earlier cases stay in the same home and are imported and scanned again, so apart
    // from the failure count the checks look up the case's own chat.
    for (const Case& c : cases) {
        const fs::path store = add_settled_chat(c.name, {text_blob("a", "old text")});
        auto counts = import_cursor_sessions(cursor_, bus);
        ASSERT_TRUE(counts) << counts.error();
        EXPECT_EQ(counts->failed, 0u) << c.name;
        const fs::path copy = copy_of(c.name);
        ASSERT_TRUE(fs::exists(copy)) << c.name;
        c.change(store, copy);
        // Read after the change, so it is 0 for the removed copy and the edited file's inode for
        // the replaced one; a difference later can only come from the scan.
        const std::uint64_t changed = inode_of(copy);

        auto sessions = scan_cursor_sessions(cursor_, std::nullopt);
        ASSERT_TRUE(sessions) << sessions.error();
        const auto scanned = std::find_if(sessions->begin(), sessions->end(),
                                          [&](const SessionInfo& session) { return session.session_id == c.name; });
        ASSERT_NE(scanned, sessions->end()) << c.name;
        EXPECT_NE(inode_of(copy), changed) << c.name;
        const std::string text = read_text_file(copy);
        EXPECT_EQ(scanned->file_size, text.size()) << c.name;
        EXPECT_NE(text.find("old text"), std::string::npos) << c.name;
        EXPECT_EQ(text.find("new text") != std::string::npos, c.new_text) << c.name;
    }
}

// The import and the scan at once: every copy is written once, and both report every chat.
TEST_F(CursorScannerTest, AnImportAndAScanAtOnceWriteEachCopyOnce) {
    constexpr std::size_t kChats = 150;
    const fs::path first = add_settled_chat("chat-0", {text_blob("a", "hello")});
    for (std::size_t i = 1; i < kChats; ++i) {
        const fs::path store = chat_store(cursor_, workspace_.string(), fmt::format("chat-{}", i));
        fs::create_directories(store.parent_path());
        fs::copy_file(first, store);
        settle(store);
    }
    // The import's first batch is held before it is put in place until the scan put copies of
    // its own in place: the scan meets chats the import holds, and the import then chats the
    // scan holds.
    const std::thread::id importer = std::this_thread::get_id();
    std::atomic<std::size_t> renames{0};
    std::promise<void> scan_committed;
    std::atomic<bool> scan_signalled{false};
    std::future<Result<std::vector<SessionInfo>>> scan;
    platform::testing::set_before_rename_hook([&](const fs::path&) {
        ++renames;
        if (std::this_thread::get_id() != importer) {
            // Setting a promise twice throws, so the exchange lets only the scan's first rename
            // signal.
            if (!scan_signalled.exchange(true)) scan_committed.set_value();
        } else if (!scan.valid()) {
            // Reached once, at the import's first rename; from then on scan is valid and the
            // import's later renames pass straight through. Only the import's thread touches scan,
            // so it needs no lock. The time limit makes a scan that never gets to a rename fail
            // the check here instead of blocking this wait forever.
            scan = std::async(std::launch::async, [&] { return scan_cursor_sessions(cursor_, std::nullopt); });
            EXPECT_EQ(scan_committed.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
        }
    });
    const events::EventBus bus = events::create_event_bus(events::event_bus_capacity);
    auto events = bus.subscribe();

    auto counts = import_cursor_sessions(cursor_, bus);
    ASSERT_TRUE(scan.valid());
    auto sessions = scan.get();
    ASSERT_TRUE(counts) << counts.error();
    ASSERT_TRUE(sessions) << sessions.error();
    // Import and scan both add to this counter, so 150 means one write per chat; 300 would mean
    // each side wrote its own copies.
    EXPECT_EQ(renames.load(), kChats);
    EXPECT_EQ(counts->processed, kChats);
    EXPECT_EQ(counts->messages, kChats);
    EXPECT_EQ(sessions->size(), kChats);
    std::set<std::string> published;
    while (auto event = events.try_recv()) {
        published.insert(event->kind.session_id);
        EXPECT_EQ(event->kind.file_size, fs::file_size(copy_of(event->kind.session_id))) << event->kind.session_id;
    }
    EXPECT_EQ(published.size(), kChats);
    for (const SessionInfo& session : *sessions) {
        EXPECT_EQ(session.file_size, fs::file_size(session.file_path)) << session.session_id;
    }
}

}  // namespace
}  // namespace sessalink::providers::cursor
