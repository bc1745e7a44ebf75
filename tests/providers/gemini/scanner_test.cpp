/*
 * Runs the historical Gemini scan over a home built for each test and checks the sessions it
 * returns, the canonical copies it writes and the lines it logs. A test writes chat files, calls
 * scan_gemini_sessions with a project selection, or with std::nullopt for all projects, and then
 * inspects the result. Two tests also run convert_gemini_session on the same chat, since the scan
 * and the whole-file conversion have to agree on the copy. Chats, and the registry where one is
 * used, must be on disk before the scan that should see them.
 */
#include "providers/gemini/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "logs/log_entry.h"
#include "logs/logging.h"
#include "platform/time_format.h"
#include "providers/gemini/converter.h"
#include "providers/gemini/gemini_home.h"
#include "providers/gemini/registry.h"

namespace sessalink::providers::gemini {
namespace {
namespace fs = std::filesystem;

// Joins level and message, so a check covers both. A log that cannot be read gives an empty list,
// the same as a log without lines.
std::vector<std::string> log_messages() {
    std::vector<std::string> messages;
    auto entries = read_provider_logs("gemini-code");
    if (!entries) return messages;
    for (const LogEntry& entry : *entries) messages.push_back(entry.level + " " + entry.message);
    std::reverse(messages.begin(), messages.end());  // oldest first
    return messages;
}

TEST(GeminiHistoricalScan, ConvertsEveryChatFileOfTheChosenProjects) {
    testing::GeminiHome gemini;
    // The empty first argument adds no extra message here, and the second tells the chats apart.
    // The session id checked below comes from the file name, session-a, and not from this
    // argument.
    gemini.write_chat("session-a.json", gemini.chat("", "a"));
    std::string late = gemini.chat("", "b");
    // The replaced timestamp is 24 characters long and is the chat's end time. With "yesterday" in
    // its place the chat still converts, but has no end time and so no duration.
    late.replace(late.find("2025-01-01T10:05:30.250Z"), 24, "yesterday");
    gemini.write_chat("session-b.json", late);
    // Neither this file nor the next becomes a session: the name has to begin with "session-" and
    // end in ".json", with the case of the extension counting.
    gemini.write_chat("notes.json", gemini.chat());
    gemini.write_chat("session-c.JSON", gemini.chat());
    // This chat lacks the messages field, so it fails while the JSON is parsed. The next one has
    // an empty messages list: it parses, but fails in the conversion because nothing in it leads
    // to a project folder.
    const fs::path broken = gemini.write_chat("session-d.json", R"({"sessionId":"d","projectHash":"h","startTime":"a",
        "lastUpdated":"b"})");
    const fs::path lost = gemini.write_chat("session-e.json",
                                            R"({"sessionId":"e","projectHash":")" + gemini.hash +
                                                R"(","startTime":"a","lastUpdated":"b","messages":[]})");
    // A valid chat below tmp/bin must not be imported even when all projects are scanned, and a
    // plain file lying directly in tmp must not disturb the walk.
    write_text_file(gemini.gemini / "tmp" / "bin" / "chats" / "session-x.json", gemini.chat());
    write_text_file(gemini.gemini / "tmp" / "stray.json", "x");

    auto found = scan_gemini_sessions(gemini.gemini, std::nullopt);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 2u);
    // The order of the scan's result is not part of the check, so the sessions are sorted by id
    // before they are picked by index.
    std::sort(found->begin(), found->end(), [](const auto& x, const auto& y) { return x.session_id < y.session_id; });
    const SessionInfo& a = (*found)[0];
    EXPECT_EQ(a.provider, "gemini-code");
    EXPECT_EQ(a.project_name, "shop");
    EXPECT_EQ(a.session_id, "session-a");
    EXPECT_EQ(a.file_name, "session-a.jsonl");
    // The path is that of the converted copy and not of Gemini's own chat file, and the size below
    // is measured on that copy too.
    EXPECT_EQ(a.file_path, gemini.copy_of("session-a"));
    EXPECT_EQ(a.file_size, fs::file_size(a.file_path));
    EXPECT_EQ(a.session_start_time, *platform::parse_rfc3339("2025-01-01T10:00:00Z"));
    // From 10:00:00 to 10:05:30.250 is 5 minutes, 30 seconds and 250 milliseconds: 300000 + 30000
    // + 250 = 330250.
    EXPECT_EQ(a.duration_ms, 330250);
    EXPECT_EQ(a.cwd, gemini.project.string());
    EXPECT_EQ(a.project_hash, gemini.hash);
    EXPECT_FALSE(a.content);
    const SessionInfo& b = (*found)[1];
    EXPECT_TRUE(b.session_start_time);
    EXPECT_FALSE(b.session_end_time || b.duration_ms);

    const auto logged = log_messages();
    // A prefix match pins the file and the cause but leaves room for details that the parser may
    // add after them.
    auto has = [&](const std::string& text) {
        return std::any_of(logged.begin(), logged.end(), [&](const std::string& line) { return line.starts_with(text); });
    };
    EXPECT_TRUE(has("WARN Failed to parse Gemini session " + broken.string() +
                    ": Failed to parse Gemini session JSON: missing field `messages`"));
    EXPECT_TRUE(has("WARN Failed to parse Gemini session " + lost.string() +
                    ": Failed to convert to canonical format: Failed to get canonical path: No CWD available"));
    // The summary is the newest line and counts the imported sessions: two of the four files with
    // a fitting name, as the other two failed.
    EXPECT_EQ(logged.back(), "INFO 📊 Found 2 Gemini sessions");
}

// A session that names no path of its project is imported under the name the project listing
// shows, and moves to its project (the same row, one copy) once the registry knows it. Both readers
// of the scan, the fast one and the strict one (for a key given twice), file it alike.
TEST(GeminiHistoricalScan, UnresolvedSessionsAreImportedAndMoveOnceResolved) {
    // The second value repeats the key "x" in the chat's object, which sends the same chat through
    // the strict reader.
    for (const char* extra : {"", R"("x":1,"x":2,)"}) {
        SCOPED_TRACE(extra);
        testing::GeminiHome gemini;
        const fs::path chat = gemini.write_chat(
            "session-q.json", "{" + std::string(extra) + R"("sessionId":"q","projectHash":")" + gemini.hash +
                                  R"(","startTime":"2026-12-15T03:03:49.596Z","lastUpdated":"2026-12-15T03:03:59.452Z",)"
                                  R"("messages":[{"id":"u","timestamp":"2026-12-15T03:03:49.596Z","type":"user",)"
                                  R"("content":"[[plain]] Say hello."}]})");
        const std::string listed_name = "gemini-" + gemini.hash.substr(0, 8);
        auto found = scan_gemini_sessions(gemini.gemini, std::nullopt);
        ASSERT_TRUE(found && found->size() == 1u);
        // Taken by value because found is assigned again below, which would leave a reference into
        // the old vector dangling.
        const SessionInfo unresolved = (*found)[0];
        EXPECT_EQ(unresolved.project_name, listed_name);
        EXPECT_FALSE(unresolved.cwd);
        EXPECT_EQ(unresolved.file_path,
                  gemini.home.data_dir() / "sessions" / "gemini-code" / listed_name / "session-q.jsonl");
        // Converting the chat on its own must give the same path, or the scan and a later
        // conversion would leave two copies of one session.
        auto whole = convert_gemini_session(chat, "session-q");
        ASSERT_TRUE(whole);
        EXPECT_EQ(*whole, unresolved.file_path);

        // From here the hash is known to the registry. The chat file is unchanged, so the new
        // project name can come from nowhere else.
        GeminiProjectRegistry registry;
        add_gemini_registry_entry(registry, gemini.hash, gemini.project.string(), "shop");
        ASSERT_TRUE(save_gemini_registry(registry));
        found = scan_gemini_sessions(gemini.gemini, std::nullopt);
        ASSERT_TRUE(found && found->size() == 1u);
        EXPECT_EQ((*found)[0].session_id, unresolved.session_id);
        EXPECT_EQ((*found)[0].project_name, "shop");
        EXPECT_EQ((*found)[0].file_path, gemini.copy_of("session-q"));
        // The move must take the old project folder away as well as the copy in it, or an empty
        // project would stay behind.
        EXPECT_FALSE(fs::exists(unresolved.file_path.parent_path()));
    }
}

TEST(GeminiHistoricalScan, SelectionAndMissingFolders) {
    testing::GeminiHome gemini;
    // With no chat written yet the scan succeeds with no sessions and logs nothing, not even a
    // summary that found 0.
    EXPECT_TRUE(scan_gemini_sessions(gemini.gemini, std::nullopt)->empty());
    EXPECT_TRUE(log_messages().empty());

    gemini.write_chat("session-a.json", gemini.chat());
    fs::create_directories(gemini.gemini / "tmp" / "other");
    // An empty selection means no projects, unlike std::nullopt, which means all of them. This
    // scan does log its summary, with a count of 0.
    EXPECT_TRUE(scan_gemini_sessions(gemini.gemini, std::vector<std::string>{})->empty());
    EXPECT_EQ(log_messages().back(), "INFO 📊 Found 0 Gemini sessions");
    // The folder "other" exists but has no chats folder in it, which counts as no sessions and not
    // as an error.
    EXPECT_TRUE(scan_gemini_sessions(gemini.gemini, std::vector<std::string>{"other"})->empty());
    EXPECT_EQ(scan_gemini_sessions(gemini.gemini, std::vector<std::string>{"other", gemini.hash})->size(), 1u);
}

// The scan converts a chat's messages while it parses them, holding the first ones until one of
// them leads to the project; its copy must be the one the conversion of the whole chat writes.
TEST(GeminiHistoricalScan, CopiesAsTheWholeChatConverts) {
    testing::GeminiHome gemini;
    const std::string project = gemini.project.string();
    // A user message and a tool call that name no path of the project, so the scan has to hold
    // both until u1 mentions a file there. The text ends in a comma so that u1 can follow it.
    const std::string quiet = R"({"id":"u0","timestamp":"t0","type":"user","content":"hello"},)"
                              R"({"id":"g0","timestamp":"t1","type":"gemini","content":"","thoughts":[],)"
                              R"("toolCalls":[{"id":"c0","name":"glob","args":{"pattern":"*"},"status":"success",)"
                              R"("result":[{"functionResponse":{"response":{"output":"none"}}}]}]},)";
    const std::string head = R"("sessionId":"s-2","projectHash":")" + gemini.hash +
                             R"(","startTime":"2025-01-01T10:00:00Z","lastUpdated":"2025-01-01T10:00:01Z")";
    const std::string messages = "[" + quiet + R"({"id":"u1","timestamp":"t2","type":"user","content":"see )" +
                                 project + R"(/a.txt"}])";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"the project named after held messages", "{" + head + R"(,"messages":)" + messages + "}"},
        {"the messages before the session's fields", R"({"messages":)" + messages + "," + head + "}"},
    };
    for (const Case& c : cases) {
        // Both cases write the same file name, so the later text replaces the earlier one and each
        // scan finds one session.
        const fs::path file = gemini.write_chat("session-x.json", c.text);
        auto found = scan_gemini_sessions(gemini.gemini, std::nullopt);
        ASSERT_TRUE(found && found->size() == 1u) << c.name;
        EXPECT_EQ((*found)[0].cwd, project) << c.name;
        const std::string scanned = read_text_file((*found)[0].file_path);
        // The scan's copy is read and then removed, so the file compared below must have been
        // written by convert_gemini_session and cannot be left over from the scan.
        fs::remove((*found)[0].file_path);
        auto whole = convert_gemini_session(file, "session-x");
        ASSERT_TRUE(whole) << c.name << ": " << whole.error().message;
        EXPECT_EQ(scanned, read_text_file(*whole)) << c.name;
    }

    // A conversion failure met early gives way to a parse failure met later.
    const std::string no_id = R"({"id":"g","timestamp":"t","type":"gemini","content":"","toolCalls":[{"id":"","name":"x",)"
                              R"("result":[{"functionResponse":{"response":{"output":"o"}}}]}]})";
    const fs::path failing = gemini.write_chat("session-x.json", "{" + head + R"(,"messages":[)" + no_id + "]}");
    // The same bad tool call is followed by a message without a timestamp. The parse error has to
    // be the one reported, although the scan meets the conversion error first.
    const fs::path broken = gemini.write_chat("session-y.json",
                                              "{" + head + R"(,"messages":[)" + no_id + R"(,{"id":"u"}]})");
    EXPECT_TRUE(scan_gemini_sessions(gemini.gemini, std::nullopt)->empty());
    const auto logged = log_messages();
    auto has = [&](const std::string& text) {
        return std::any_of(logged.begin(), logged.end(), [&](const std::string& line) { return line.starts_with(text); });
    };
    EXPECT_TRUE(has("WARN Failed to parse Gemini session " + failing.string() +
                    ": Failed to convert to canonical format: Tool result missing required fields: id=''"));
    EXPECT_TRUE(has("WARN Failed to parse Gemini session " + broken.string() +
                    ": Failed to parse Gemini session JSON: missing field `timestamp`"));
}

}  // namespace
}  // namespace sessalink::providers::gemini
