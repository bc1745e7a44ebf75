/*
 * Tests the commands that read and change stored sessions, with rows put in by SQL and commands
 * called through the router. After a command the tests look at its reply and then at the tables,
 * log or files, so a right answer with a wrong side effect still fails. The file tests add the
 * rules for which paths may be read, and the batch command is held to the answers of the single
 * one. The last test builds its own router with two pools, because it needs many calls in flight
 * at once while the shared caller waits for each answer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/router_call.h"
#include "database/database_fixture.h"
#include "platform/task_pool.h"
#include "support/longest_line.h"
#include "support/text_files.h"

namespace sessalink::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::error_text;

class SessionCommandsTest : public testing::DatabaseTest {
protected:
    // The row starts as synced, with synced_to_server at 1, so that a test can see a command set
    // it back to 0. The default null leaves the session without a project.
    void add_session(const std::string& session_id, const std::string& provider, const json& project_id = nullptr) {
        sql("INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, "
            "project_id, synced_to_server, created_at, uploaded_at) VALUES (?, ?, 'p', ?, 'f', '/f', 3, ?, 1, 1, 1)",
            {"row-" + session_id, provider, session_id, project_id});
    }
    void add_metrics(const std::string& session_id, const std::string& provider) {
        sql("INSERT INTO session_metrics (id, session_id, provider, timestamp, created_at) VALUES (?, ?, ?, 1, 1)",
            {"m-" + session_id, session_id, provider});
    }
    // Both strings go into the statement as they are, so they must be SQL text written in the
    // test. The default condition 1 is true for every row.
    int64_t count(const std::string& table, const std::string& where = "1") {
        return sql("SELECT COUNT(*) AS n FROM " + table + " WHERE " + where).at(0)["n"].get<int64_t>();
    }

    testing::RouterCaller call_;
};

TEST_F(SessionCommandsTest, ExecuteSqlAnswersRowsWithKeysInByteOrderAndEngineErrorsBare) {
    // The number is 2^53 + 1, which a double can't hold: passing through one would give
    // 9007199254740992. The columns are selected as b, a, C and expected as C, a, b, because upper
    // case letters come before lower case ones in byte order.
    auto rows = call_("execute_sql", {{"sql", "SELECT 2 AS b, ? AS a, 'x' AS C"}, {"params", {9007199254740993}}});
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->dump(), R"([{"C":"x","a":9007199254740993,"b":2}])");

    auto update = call_("execute_sql", {{"sql", "UPDATE projects SET name = name"}, {"params", json::array()}});
    // A statement that yields no rows answers an empty list, not null or a count of changed rows.
    EXPECT_EQ(update.value(), json::array());

    EXPECT_EQ(error_text(call_("execute_sql", {{"sql", "SELECT * FROM nowhere"}, {"params", json::array()}})),
              "no such table: nowhere");
}

TEST_F(SessionCommandsTest, QuickRatingTwiceKeepsOneAssessmentWithTheSecondRating) {
    add_session("s1", "codex");
    EXPECT_EQ(call_("quick_rate_session", {{"sessionId", "s1"}, {"rating", "thumbs_up"}}).value(), nullptr);
    EXPECT_EQ(call_("quick_rate_session", {{"sessionId", "s1"}, {"rating", "meh"}}).value(), nullptr);

    // Comparing the whole result, not its first row, proves that the second rating replaced the
    // first instead of adding a row.
    EXPECT_EQ(sql("SELECT session_id, rating FROM session_assessments"),
              (std::vector<json>{{{"session_id", "s1"}, {"rating", "meh"}}}));
    // The session was inserted as synced, so the 0 shows that rating it marks it for syncing
    // again.
    EXPECT_EQ(sql("SELECT assessment_status, synced_to_server FROM agent_sessions").at(0),
              (json{{"assessment_status", "rating_only"}, {"synced_to_server", 0}}));
    EXPECT_EQ(call_("get_session_rating", {{"sessionId", "s1"}}).value(), "meh");

    EXPECT_EQ(error_text(call_("quick_rate_session", {{"sessionId", "nobody"}, {"rating", "meh"}})),
              "Failed to save rating: Query returned no rows");
    // The failed rating must not leave an assessment behind for a session that doesn't exist.
    EXPECT_EQ(count("session_assessments"), 1);
    // Reading is more lenient than writing: an unknown session has a null rating, while rating it
    // is an error.
    EXPECT_EQ(call_("get_session_rating", {{"sessionId", "nobody"}}).value(), nullptr);
}

TEST_F(SessionCommandsTest, ProjectsAreSummarisedWithTheirSessionCounts) {
    sql("INSERT INTO projects (id, name, github_repo, cwd, type, created_at, updated_at) VALUES "
        "('p1', 'one', NULL, '/w/one', 'generic', 5, 6), ('p2', 'two', 'https://r', '/w/two', 'node', 1, 9)");
    // Both sessions go to p2, so p1 shows that a project without sessions is still listed, with a
    // count of 0.
    add_session("a", "codex", "p2");
    add_session("b", "codex", "p2");

    auto projects = call_("get_all_projects");
    ASSERT_TRUE(projects) << projects.error();
    // p2 is expected first although it was inserted last and created earlier; its updated_at is 9
    // against 6. The dump also fixes the key names and the null for a missing repository.
    EXPECT_EQ(projects->dump(),
              R"([{"createdAt":1,"cwd":"/w/two","githubRepo":"https://r","id":"p2","name":"two","sessionCount":2,)"
              R"("type":"node","updatedAt":9},{"createdAt":5,"cwd":"/w/one","githubRepo":null,"id":"p1","name":"one",)"
              R"("sessionCount":0,"type":"generic","updatedAt":6}])");
    // The single lookup must give the same record as the list, where p1 is the second entry.
    EXPECT_EQ(call_("get_project_by_id", {{"projectId", "p1"}}).value(), projects->at(1));
    EXPECT_EQ(call_("get_project_by_id", {{"projectId", "p9"}}).value(), nullptr);
}

TEST_F(SessionCommandsTest, ClearingOneProviderCountsRemovesAndLogsOnlyItsRows) {
    add_session("c1", "codex");
    add_session("c2", "codex");
    // This session and its metrics belong to another provider and must survive, which the two
    // selects below check by name.
    add_session("k1", "claude-code");
    add_metrics("c1", "codex");
    add_metrics("k1", "claude-code");

    auto reply = call_("clear_provider_sessions", {{"providerId", "codex"}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "Cleared 1 session metrics and 2 sessions for provider 'codex'");
    EXPECT_EQ(sql("SELECT session_id FROM agent_sessions"), (std::vector<json>{{{"session_id", "k1"}}}));
    EXPECT_EQ(sql("SELECT session_id FROM session_metrics"), (std::vector<json>{{{"session_id", "k1"}}}));
    // The log is searched for a part of the line, so that fields which differ from run to run
    // don't matter.
    EXPECT_NE(read_text_file(home_.data_dir() / "logs" / "codex.log")
                  .find(R"("level":"INFO","provider":"codex","message":"Cleared 1 session metrics and 2 sessions)"),
              std::string::npos);

    // A provider without rows is no error; the reply reports zeros.
    EXPECT_EQ(call_("clear_provider_sessions", {{"providerId", "vscode"}}).value(),
              "Cleared 0 session metrics and 0 sessions for provider 'vscode'");
}

TEST_F(SessionCommandsTest, ClearingThatFailsPartWayLeavesEverythingAsItWas) {
    add_session("c1", "codex");
    add_session("c2", "codex");
    add_metrics("c1", "codex");
    add_metrics("c2", "codex");
    // The session delete is the last statement: the metrics delete before it must be undone.
    ASSERT_TRUE(database::execute_locked(
        "CREATE TRIGGER keep BEFORE DELETE ON agent_sessions BEGIN SELECT RAISE(ABORT, 'sessions are kept'); END"));

    // ABORT by itself undoes just the statement that failed. The metrics rows deleted before it
    // come back only if the whole clearing is one transaction that is rolled back.
    EXPECT_EQ(error_text(call_("clear_provider_sessions", {{"providerId", "codex"}})), "sessions are kept");
    EXPECT_EQ(error_text(call_("clear_all_sessions")), "sessions are kept");
    EXPECT_EQ(count("agent_sessions"), 2);
    EXPECT_EQ(count("session_metrics"), 2);
    // The success line must not be logged for a clearing that was undone.
    EXPECT_FALSE(fs::exists(home_.data_dir() / "logs" / "codex.log"));
}

TEST_F(SessionCommandsTest, ClearingAllSessionsKeepsProjects) {
    sql("INSERT INTO projects (id, name, cwd, type, created_at, updated_at) VALUES ('p', 'p', '/p', 'generic', 1, 1)");
    // Even numbers become opencode and odd ones codex, giving three and two sessions. The clearing
    // has to remove both kinds.
    for (int i = 0; i < 5; ++i) add_session("s" + std::to_string(i), i % 2 ? "codex" : "opencode", "p");
    for (int i = 0; i < 3; ++i) add_metrics("s" + std::to_string(i), "codex");

    EXPECT_EQ(call_("clear_all_sessions").value(), "Cleared 3 session metrics and 5 sessions from database");
    EXPECT_EQ(count("agent_sessions") + count("session_metrics"), 0);
    EXPECT_EQ(count("projects"), 1);
    // Repeating the command on empty tables succeeds and counts nothing.
    EXPECT_EQ(call_("clear_all_sessions").value(), "Cleared 0 session metrics and 0 sessions from database");
}

TEST_F(SessionCommandsTest, SessionContentIsReadOnlyFromTheDataFolder) {
    const fs::path copy = home_.data_dir() / "sessions" / "codex" / "proj" / "s1.jsonl";
    // The accented letter and the mixed line endings, one CRLF and one LF, show that the text
    // comes back byte for byte.
    const std::string text = "{\"a\":\"é\"}\r\n{\"b\":1}\n";
    write_text_file(copy, text);
    auto args = [](const fs::path& path) {
        return json{{"provider", "codex"}, {"filePath", path.string()}, {"sessionId", "s1"}};
    };
    EXPECT_EQ(call_("get_session_content", args(copy)).value(), text);
    // Dots in a path are allowed as long as it still ends up inside the data folder; the cases
    // below hold one that leaves it.
    EXPECT_EQ(call_("get_session_content",
                    args(home_.data_dir() / "sessions" / ".." / "sessions" / "codex" / "proj" / "s1.jsonl"))
                  .value(),
              text);
    {
        // The line limit bounds one line, not a whole transcript.
        const testing::LongestLine limit(1024);
        std::string long_transcript;
        for (int line = 0; line < 200; ++line) long_transcript += fmt::format("{{\"line\":{},\"text\":\"é\"}}\n", line);
        // Guards the test itself. A line takes at least 23 bytes, so 200 lines make 4600 or more:
        // over four times the limit in total, while each line stays far below 1024.
        ASSERT_GT(long_transcript.size(), 4 * 1024u);
        const fs::path long_copy = copy.parent_path() / "long.jsonl";
        write_text_file(long_copy, long_transcript);
        EXPECT_EQ(call_("get_session_content", args(long_copy)).value(), long_transcript);
    }

    TempDir outside;
    write_text_file(outside.path() / "secret.txt", "secret");
    const fs::path sessions = home_.data_dir() / "sessions";
    fs::create_symlink(outside.path() / "secret.txt", sessions / "link.jsonl");
    // Links inside the data folder are not followed either, wherever they point.
    fs::create_symlink(copy, sessions / "codex" / "proj" / "s2.jsonl");
    // Makes a folder in the middle of a path a link. The file reached through it is an ordinary
    // one, so checking the last part of the path alone would let it pass.
    fs::create_directory_symlink(sessions / "codex", sessions / "gemini-code");
    // These two bytes can't occur in UTF-8, so the read must fail instead of returning damaged
    // text.
    write_text_file(sessions / "bad.jsonl", "\xff\xfe");
    // Opening a FIFO for reading normally blocks until someone writes to it, so a command that
    // opened it like a file would hang here.
    ASSERT_EQ(::mkfifo((sessions / "fifo.jsonl").c_str(), 0600), 0);

    struct Case {
        fs::path path;
        std::string error;
    };
    // A refused link is named by the part of the path that is the link, which for gemini-code is
    // the folder and not the file asked for. The path that climbs out of the data folder is
    // reported as outside, not as missing: its place is judged before its existence.
    const std::vector<Case> cases = {
        {outside.path() / "secret.txt", (outside.path() / "secret.txt").string() + " is not inside the data folder"},
        {sessions / "link.jsonl", (sessions / "link.jsonl").string() + " is a symbolic link"},
        {sessions / "codex" / "proj" / "s2.jsonl",
         (sessions / "codex" / "proj" / "s2.jsonl").string() + " is a symbolic link"},
        {sessions / "gemini-code" / "proj" / "s1.jsonl", (sessions / "gemini-code").string() + " is a symbolic link"},
        {home_.data_dir() / ".." / ".bashrc-missing",
         (home_.data_dir() / ".." / ".bashrc-missing").string() + " is not inside the data folder"},
        {sessions / "missing.jsonl", "No such file or directory"},
        {sessions / "bad.jsonl", "stream did not contain valid UTF-8"},
        {sessions / "codex", "not a regular file (a folder)"},
        {sessions / "fifo.jsonl", "not a regular file (a FIFO)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_text(call_("get_session_content", args(c.path))), "Failed to read session file for s1: " + c.error)
            << c.path;
}

TEST_F(SessionCommandsTest, SessionContentsGiveEachTextOrFailureInOrder) {
    const fs::path sessions = home_.data_dir() / "sessions" / "codex" / "proj";
    write_text_file(sessions / "s1.jsonl", "{\"a\":\"\u00e9\"}\n");
    // An empty file is a valid transcript: it must give empty content, not an error.
    write_text_file(sessions / "s3.jsonl", "");
    TempDir outside;
    write_text_file(outside.path() / "secret.jsonl", "secret");
    const std::vector<fs::path> paths = {sessions / "s1.jsonl", sessions / "missing.jsonl",
                                         outside.path() / "secret.jsonl", sessions / "s3.jsonl"};
    json file_paths = json::array();
    json session_ids = json::array();
    json expected = json::array();
    // Each expected entry is built from the single command, so the batch has to match it in text,
    // error wording and order. Ids follow the position, s1 to s4, so the last path, s3.jsonl, is
    // asked for as s4.
    for (std::size_t at = 0; at < paths.size(); ++at) {
        const std::string id = fmt::format("s{}", at + 1);
        file_paths.push_back(paths[at].string());
        session_ids.push_back(id);
        auto single = call_("get_session_content",
                            {{"provider", "codex"}, {"filePath", paths[at].string()}, {"sessionId", id}});
        expected.push_back(single ? json{{"content", *single}} : json{{"error", single.error()}});
    }
    EXPECT_EQ(call_("get_session_contents", {{"filePaths", file_paths}, {"sessionIds", session_ids}}).value(), expected);
    // Fixed texts for one success and one failure, so that the comparison above can't pass with
    // both commands wrong in the same way.
    EXPECT_EQ(expected[0]["content"], "{\"a\":\"\u00e9\"}\n");
    EXPECT_EQ(expected[1]["error"], "Failed to read session file for s2: No such file or directory");
    EXPECT_EQ(call_("get_session_contents", {{"filePaths", json::array()}, {"sessionIds", json::array()}}).value(),
              json::array());
    // Lists of different length are refused as a whole, since the paths and ids are paired by
    // position.
    EXPECT_EQ(error_text(call_("get_session_contents", {{"filePaths", file_paths}, {"sessionIds", {"s1"}}})),
              "get_session_contents: 4 file paths for 1 session ids");
}

// Page statements that run until their time limit run apart from the other commands, each on a
// connection of its own: the native database commands and the page's other statements answer
// meanwhile.
TEST_F(SessionCommandsTest, LongPageStatementsHoldUpNoOtherCommand) {
    // Eight endless statements would fill both threads of the first pool, and nothing else could
    // answer. The second pool has room for all eight and leaves eight threads for further
    // statements.
    platform::TaskPool shared{2}, waiting{16};
    const CommandRouter router(shared.get_executor(), waiting.get_executor(), command_table());
    const auto dispatch = [&](const std::string& name, json args) {
        // The promise is shared with the callback because this function returns before the answer
        // arrives; a local one would be destroyed too early.
        auto answer = std::make_shared<std::promise<Result<CommandValue>>>();
        auto future = answer->get_future();
        EXPECT_TRUE(router.dispatch(
            name, std::move(args), [answer](Result<CommandValue> r) { answer->set_value(std::move(r)); }, nullptr,
            handle_));
        return future;
    };
    add_session("s1", "codex");
    // The recursion has no end condition, so the count never finishes by itself and the statement
    // runs until it is stopped.
    const json endless{{"sql", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c"},
                       {"params", json::array()}};
    std::vector<std::future<Result<CommandValue>>> running;
    for (int i = 0; i < 8; ++i) running.push_back(dispatch("execute_sql", endless));
    // A mix of a write, reads, a short page statement and a command about configuration, so that a
    // wait on the database or on either pool would show.
    const std::pair<std::string, json> others[] = {
        {"quick_rate_session", {{"sessionId", "s1"}, {"rating", "good"}}},
        {"get_session_rating", {{"sessionId", "s1"}}},
        {"get_all_projects", json::object()},
        {"execute_sql", {{"sql", "SELECT session_id FROM agent_sessions"}, {"params", json::array()}}},
        {"load_provider_config_command", {{"providerId", "codex"}}},
    };
    for (const auto& [name, args] : others) {
        auto answer = dispatch(name, args).get();
        EXPECT_TRUE(answer) << name << ": " << answer.error();
    }
    // Looks without waiting. A future that is ready here would mean the others may have answered
    // after a long statement ended, and the test would prove nothing.
    for (auto& call : running)
        EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "a long statement ended before the other commands answered";
    // One call has to stop all eight. It comes after the check above, which needs them unfinished,
    // and before the loop that waits for their answers.
    database::interrupt_page_query();
    for (auto& call : running) EXPECT_EQ(error_text(call.get()), "Query interrupted: the application is stopping");
}

}  // namespace
}  // namespace sessalink::commands
