/*
 * Checks how Cursor chats are read, from a single store up to the whole folder: opening a store
 * and decoding its rows, finding stores and the workspaces they belong to, listing projects, and
 * the scan that writes a copy of each chat. The stores are real SQLite files under a temporary
 * home. Their folders name a workspace only by the MD5 of its path, so several tests turn on
 * whether a projects entry and a folder on disk lead back to that path. Log lines are checked as
 * well, since skipped chats and blobs show up there.
 */
#include "providers/cursor/db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logs/log_entry.h"
#include "logs/logging.h"
#include "platform/digest.h"
#include "providers/cursor/cursor_store.h"
#include "providers/cursor/discovery.h"
#include "providers/cursor/projects.h"
#include "providers/cursor/scanner.h"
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
using ::testing::HasSubstr;
using testing::hex;
using testing::make_project_entry;
using testing::make_store;

using testing::kCreated;

// A JSON message, a protocol-buffer message and a tree blob that is neither.
json three_blobs() {
    // Decoding must give two messages out of these three. The second blob nests "answer" as field
    // 1 inside field 1 and ends with an empty field 2, the bytes 12 00. In the third, 12 opens
    // field 2 and 05 announces five bytes, but only two follow.
    return json::array({
        {{"id", "json-1"}, {"json", {{"id", "m1"}, {"role", "user"}, {"content", "hello"}}}},
        {{"id", "proto-1"}, {"hex", hex(field(1, field(1, "answer")) + field(2, ""))}},
        {{"id", "tree-1"}, {"hex", "12056162"}},
    });
}

class CursorStoreTest : public ::testing::Test {
protected:
    void SetUp() override { app_log_home(); }

    // A chat of a workspace that exists on disk (its path holds hyphens, as temporary folders do).
    fs::path add_chat(std::string_view session_id, std::int64_t created, json blobs = three_blobs(),
                      const fs::path& workspace = {}) {
        // A default argument cannot name a non-static member, so an empty path stands for
        // workspace_.
        const fs::path folder = workspace.empty() ? workspace_ : workspace;
        // The chat's hash leads back to this path only if the folder exists and has a projects
        // entry. Both calls may be repeated for more chats of one workspace.
        fs::create_directories(folder);
        make_project_entry(cursor_, folder.string());
        fs::path store = chat_store(cursor_, folder.string(), session_id);
        EXPECT_TRUE(make_store(
            store, {{"meta", chat_metadata("Chat " + std::string(session_id), created)}, {"blobs", std::move(blobs)}}));
        return store;
    }

    // Messages of one level from the cursor provider's log, in the order read. A log that cannot
    // be read gives an empty list, so it shows up as missing messages.
    std::vector<std::string> cursor_log(std::string_view level) const {
        std::vector<std::string> found;
        if (auto entries = read_provider_logs("cursor")) {
            for (const LogEntry& entry : *entries)
                if (entry.level == level) found.push_back(entry.message);
        }
        return found;
    }

    TempHome home_;
    fs::path cursor_ = home_.path() / ".cursor";
    fs::path workspace_ = home_.path() / "work" / "my-app";
};

TEST_F(CursorStoreTest, ReadsMetadataAndDecodesEveryMessageBlobReadOnly) {
    const fs::path store = add_chat("11111111-aaaa-4aaa-8aaa-000000000001", kCreated);
    // Compared after the reads but before make_store adds a blob further down, which would change
    // the time by itself.
    const auto written = fs::last_write_time(store);
    auto connection = open_cursor_store(store);
    ASSERT_TRUE(connection) << connection.error();

    auto metadata = read_cursor_session_metadata(*connection);
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ(metadata->createdAt, kCreated);
    EXPECT_EQ(metadata->name, "Chat 11111111-aaaa-4aaa-8aaa-000000000001");

    auto records = read_cursor_blobs(*connection);
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].id, "json-1");
    EXPECT_TRUE(std::holds_alternative<JsonMessage>((*records)[0].message));
    EXPECT_EQ((*records)[1].id, "proto-1");
    EXPECT_EQ((*records)[1].data, field(1, field(1, "answer")) + field(2, ""));
    EXPECT_NE(app_log_line_with("✓ Successfully decoded blob json-1 as JSON (role: user)"), "");
    EXPECT_NE(app_log_line_with("✓ Successfully decoded blob proto-1 as Protobuf (role: assistant)"), "");
    EXPECT_NE(app_log_line_with("Decode summary: 2/3 blobs successful (66.7% success rate)"), "");

    EXPECT_EQ(fs::last_write_time(store), written);
    auto version = read_cursor_data_version(*connection);
    ASSERT_TRUE(version);
    // A second connection commits a blob while the first stays open; the version read through the
    // first must then differ, so a reader can notice new rows without reopening the store.
    EXPECT_TRUE(make_store(store, {{"blobs", {{{"id", "later"}, {"hex", ""}}}}}));
    EXPECT_NE(read_cursor_data_version(*connection).value(), *version);
    EXPECT_FALSE(connection->execute_script("CREATE TABLE ours (x)"));

    // Opening a missing store is an error and must not create its folder.
    EXPECT_FALSE(open_cursor_store(home_.path() / "missing" / "store.db"));
    EXPECT_FALSE(fs::exists(home_.path() / "missing"));
}

// A long chat must not write a line per message at INFO.
TEST_F(CursorStoreTest, OnlyTheFirstDecodedBlobsOfAStoreAreNamedAtInfo) {
    json blobs = json::array();
    for (int i = 1; i <= 5; ++i) {
        blobs.push_back({{"id", "long-" + std::to_string(i)},
                         {"json", {{"id", "m" + std::to_string(i)}, {"role", "user"}, {"content", "hi"}}}});
    }
    auto connection = open_cursor_store(add_chat("11111111-aaaa-4aaa-8aaa-000000000002", kCreated, blobs));
    ASSERT_TRUE(connection) << connection.error();
    auto records = read_cursor_blobs(*connection);
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ(records->size(), 5u);
    EXPECT_NE(app_log_line_with("✓ Successfully decoded blob long-3 as JSON (role: user)"), "");
    // The pattern stops at the space after the id, so it would match whichever format the line
    // went on to name. Blobs one to three may be named; four and five count only in the summary.
    EXPECT_EQ(app_log_line_with("✓ Successfully decoded blob long-4 "), "");
    EXPECT_EQ(app_log_line_with("✓ Successfully decoded blob long-5 "), "");
    EXPECT_NE(app_log_line_with("Decode summary: 5/5 blobs successful (100.0% success rate)"), "");
}

TEST_F(CursorStoreTest, StoreFaultsAreErrorsOfTheirKind) {
    struct Case {
        std::string name;
        json spec;
        bool metadata_reads;
        bool blobs_read;
    };
    const std::string upper = hex(chat_metadata("n", 1).dump());
    std::string upper_case = upper;
    for (char& c : upper_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // One trait per store, with metadata and blobs judged separately. Cutting the first digit of
    // upper leaves an odd number of digits; a space in its place makes the length even again, so
    // only the space can be at fault. A single NULL or text value fails the whole blob read, even
    // beside a good blob, instead of being left out.
    const std::vector<Case> cases = {
        {"upper-case hex", {{"meta_value", upper_case}, {"blobs", json::array()}}, true, true},
        {"odd hex", {{"meta_value", upper.substr(1)}}, false, true},
        {"hex with a space", {{"meta_value", " " + upper.substr(1)}}, false, true},
        {"no metadata row", {{"blobs", json::array()}}, false, true},
        {"created as a float",
         {{"meta",
           [] {
               // chat_metadata takes an integer, so the value is replaced afterwards. It is a
               // whole number, yet its floating-point form must be refused.
               auto m = chat_metadata("n", 0);
               m["createdAt"] = 1.7e12;
               return m;
           }()}},
         false,
         true},
        {"NULL data",
         {{"meta", chat_metadata("n", 1)}, {"blobs", {{{"id", "a"}, {"hex", "0a00"}}, {{"id", "b"}, {"null", true}}}}},
         true,
         false},
        {"text data", {{"meta", chat_metadata("n", 1)}, {"blobs", {{{"id", "a"}, {"text", "{}"}}}}}, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path store = home_.path() / "stores" / std::to_string(++n) / "store.db";
        ASSERT_TRUE(make_store(store, c.spec)) << c.name;
        auto connection = open_cursor_store(store);
        ASSERT_TRUE(connection) << c.name;
        EXPECT_EQ(read_cursor_session_metadata(*connection).has_value(), c.metadata_reads) << c.name;
        EXPECT_EQ(read_cursor_blobs(*connection).has_value(), c.blobs_read) << c.name;
    }
    // Store 1 is the upper-case case, whose blob list is empty: reading it succeeds with no
    // records.
    auto no_blobs = open_cursor_store(home_.path() / "stores" / "1" / "store.db");
    EXPECT_TRUE(read_cursor_blobs(*no_blobs).value().empty());
}

TEST_F(CursorStoreTest, DiscoveryFindsChatsAndTheirWorkspaces) {
    EXPECT_EQ(discover_cursor_sessions(cursor_).error(),
              "Cursor chats directory not found: " + (cursor_ / "chats").string());
    fs::create_directories(cursor_ / "chats");
    EXPECT_TRUE(discover_cursor_sessions(cursor_).value().empty());

    add_chat("chat-a", kCreated);
    // Three things that are not chats: a file where a hash folder is expected, a session folder
    // without store.db, and a store.db that is not a database. None may be listed, and the last
    // must leave a warning.
    write_text_file(cursor_ / "chats" / "loose-file", "");
    fs::create_directories(cursor_ / "chats" / "h" / "no-store");
    write_text_file(cursor_ / "chats" / "h" / "not-a-db" / "store.db", "garbage that is not a database");
    // A workspace that is not on disk: the folder name's dashes are read as separators.
    make_project_entry(cursor_, "/Users/me/app");
    ASSERT_TRUE(make_store(chat_store(cursor_, "/Users/me/app", "chat-b"), {{"meta", chat_metadata("b", kCreated)}}));
    // Its hyphenated twin resolves to nothing: the hash of /Users/me/my/app is not its hash.
    make_project_entry(cursor_, "/Users/me/my-app");
    ASSERT_TRUE(make_store(chat_store(cursor_, "/Users/me/my-app", "chat-c"), {{"meta", chat_metadata("c", kCreated)}}));

    auto sessions = discover_cursor_sessions(cursor_);
    ASSERT_TRUE(sessions) << sessions.error();
    std::map<std::string, std::optional<std::string>> workspaces;
    for (const CursorSession& session : *sessions) workspaces[session.session_id] = session.project_path;
    // Comparing the whole map also catches an extra session. The hyphens in chat-a's path survive
    // because that folder exists; chat-c is still listed, only without a path.
    EXPECT_EQ(workspaces, (std::map<std::string, std::optional<std::string>>{
                              {"chat-a", workspace_.string()}, {"chat-b", "/Users/me/app"}, {"chat-c", std::nullopt}}));
    EXPECT_THAT(app_log_line_with("for session not-a-db: "), HasSubstr("WARN"));

    EXPECT_EQ(find_cursor_session("chat-b", cursor_).value(), chat_store(cursor_, "/Users/me/app", "chat-b"));
    EXPECT_EQ(find_cursor_session("nope", cursor_).error(), "Session not found: nope");
    const std::string upper_hash = [] {
        std::string hash = platform::md5_hex("/Users/me/app");
        for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return hash;
    }();
    // This workspace does have an entry, so only the capitals in the hash keep it from resolving:
    // hashes are compared by case.
    EXPECT_EQ(resolve_cursor_project_path(upper_hash, cursor_ / "projects"), std::nullopt);
}

TEST_F(CursorStoreTest, ProjectListMergesChatsByNameNewestFirst) {
    const fs::path workspace = workspace_;
    // The newest chat is added between two older ones, so neither the first nor the last one added
    // is the right answer.
    add_chat("old", 1'600'000'000'000, json::array());
    add_chat("newest", kCreated, json::array());
    add_chat("middle", 1'650'000'000'000, json::array());
    add_chat("exact", 1'500'000'000'000, json::array(), home_.path() / "other");
    // Stores that open but hold no metadata row.
    ASSERT_TRUE(make_store(chat_store(cursor_, "/nowhere", "1a2b3c4d-rest"), {{"blobs", json::array()}}));
    // The fallback name keeps at most eight characters of the id: 1a2b3c4d-rest is cut to
    // 1a2b3c4d, while short has five and stays whole.
    ASSERT_TRUE(make_store(chat_store(cursor_, "/nowhere", "short"), {{"blobs", json::array()}}));
    // A folder name that is not UTF-8 cannot be opened: no entry at all.
    ASSERT_TRUE(make_store(chat_store(cursor_, "/nowhere", "bad\xff"), {{"meta", chat_metadata("bad", kCreated)}}));

    auto projects = get_cursor_projects("~/.cursor");
    ASSERT_TRUE(projects) << projects.error();
    // Seven chats make four entries: three merge into my-app, the one in other and the two without
    // metadata stand alone, and the one whose folder name is not UTF-8 is dropped.
    ASSERT_EQ(projects->size(), 4u);
    // Chats whose metadata does not read are dated now, so they come first.
    std::vector<std::string> names;
    for (const ProjectInfo& project : *projects) names.push_back(project.name);
    // Both are dated during the call, so their order between themselves is left open.
    EXPECT_THAT(std::vector(names.begin(), names.begin() + 2),
                ::testing::UnorderedElementsAre("Cursor Session (1a2b3c4d)", "Cursor Session (short)"));
    EXPECT_EQ((*projects)[2], (ProjectInfo{"my-app", "newest", "2023-11-14T22:13:20.123+00:00"}));
    EXPECT_EQ((*projects)[3], (ProjectInfo{"other", "exact", "2017-07-14T02:40:00+00:00"}));
    EXPECT_EQ(get_cursor_projects(home_.path().string()).error(),
              "Cursor chats directory not found: " + (home_.path() / "chats").string());
}

TEST_F(CursorStoreTest, HistoricalScanWritesEachChatAndReportsIt) {
    const std::string chats = (home_.path() / "chats").string();
    EXPECT_EQ(scan_cursor_sessions(home_.path(), std::nullopt).error(),
              "Cursor is not installed or the chats directory was not found at '" + chats +
                  "'. Please check your Cursor installation or update the home directory in settings. Error: "
                  "Cursor chats directory not found: " +
                  chats);

    // Of these four chats only the first gives a session: scan-empty has no blobs, scan-bad has
    // one whose field 4 is not JSON, and scan-no-cwd belongs to a path without a projects entry.
    add_chat("scan-ok", kCreated);
    add_chat("scan-empty", kCreated, json::array());
    add_chat("scan-bad", kCreated, {{{"id", "c"}, {"hex", hex(field(4, "not json"))}}});
    ASSERT_TRUE(make_store(chat_store(cursor_, "/not/a/project/folder-x", "scan-no-cwd"),
                           {{"meta", chat_metadata("lonely", kCreated)}, {"blobs", three_blobs()}}));

    auto sessions = scan_cursor_sessions(cursor_, std::nullopt);
    ASSERT_TRUE(sessions) << sessions.error();
    ASSERT_EQ(sessions->size(), 1u);
    const SessionInfo& info = sessions->front();
    EXPECT_EQ(info.session_id, "scan-ok");
    EXPECT_EQ(info.project_name, "my-app");
    EXPECT_EQ(info.cwd, workspace_.string());
    EXPECT_EQ(info.file_name, "scan-ok.jsonl");
    // The first message is at kCreated and the second a second later, hence the 21.123Z looked for
    // below where kCreated ends in 20.123Z.
    EXPECT_EQ(info.duration_ms, 1000);
    EXPECT_EQ(info.file_path, home_.data_dir() / "sessions" / "cursor" / "my-app" / "scan-ok.jsonl");
    const std::string copy = read_text_file(info.file_path);
    EXPECT_EQ(info.file_size, copy.size());
    // Two messages make two lines, with a newline between them and none after the last.
    EXPECT_EQ(std::count(copy.begin(), copy.end(), '\n'), 1);
    EXPECT_THAT(copy, HasSubstr(R"("sessionId":"scan-ok")"));
    EXPECT_THAT(copy, HasSubstr(R"("timestamp":"2023-11-14T22:13:21.123Z")"));

    // Other INFO lines may be present, but the warnings must be exactly these three, in any order.
    // The log is read before the filtered scans below can add to it.
    EXPECT_THAT(cursor_log("INFO"),
                ::testing::IsSupersetOf({"📊 Found 4 Cursor sessions to scan", "✅ Scanned 1 Cursor sessions"}));
    EXPECT_THAT(cursor_log("WARN"), ::testing::UnorderedElementsAre(
                                        "Failed to scan Cursor session scan-empty: Empty session (no messages)",
                                        "Failed to scan Cursor session scan-bad: No valid messages after conversion",
                                        "Failed to scan Cursor session scan-no-cwd: Failed to get canonical path: No CWD "
                                        "available - session will not be cached until CWD is found"));

    // A project filter matches the whole name and its case, so neither of these selects my-app.
    EXPECT_TRUE(scan_cursor_sessions(cursor_, std::vector<std::string>{"My-app", "my-app2"}).value().empty());
    EXPECT_EQ(scan_cursor_sessions(cursor_, std::vector<std::string>{"my-app"}).value().size(), 1u);
}

}  // namespace
}  // namespace sessalink::providers::cursor
