/*
 * Follows a transcript from its JSON lines to a stored session: the working folder and timing are
 * read from the file, git state and project come from that folder, and the row is inserted or
 * updated before events are announced. The fixture sets up a real git repository, and its save
 * helper rewrites the transcript on each call, so saving an id twice exercises the update path.
 * Further tests cover batches, which hold back both rows and events until the commit, and writes
 * that wait for a foreign lock. The timing and fact tests read files directly and need no
 * database.
 */
#include "database/sessions.h"
#include "database/write_batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/clear_sessions.h"
#include "database/ratings.h"
#include "database_fixture.h"
#include "platform/time_format.h"

namespace sessalink::database {
namespace {

using nlohmann::json;

// The time serves as the line's uuid too, and is taken as UTC on one fixed day, so durations
// follow from the clock times alone.
std::string line_at(const std::string& time, const std::string& cwd) {
    return json{{"uuid", time}, {"timestamp", "2024-05-01T" + time + "Z"}, {"type", "user"}, {"cwd", cwd}}.dump();
}

// Binary mode keeps "\r\n" and lone "\n" as given. The temporary stream closes at the end of its
// statement, so the file is complete when a reader opens it.
void write_file(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Gives the command's output without trailing newlines, so a commit hash can be compared directly
// with a stored one. A pipe that can't be opened gives an empty string.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // Waits for the command to end, so a commit is finished before the next step looks at the
    // repository.
    if (pipe) pclose(pipe);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

class SaveSessionTest : public testing::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        repo_ = home_.path() / "work" / "demo";
        // Source of the project name "demo-app" and the type "nodejs" that the first test expects.
        write_file(repo_ / "package.json", R"({"name": "demo-app"})");
        // The branch is named here because git's default branch depends on the machine's
        // configuration.
        git("init -q -b main");
        commit("first");
    }
    // The identity is passed with the command, so commits work on a machine where git has no user
    // configured.
    void git(const std::string& args) {
        run(fmt::format("git -C '{}' -c user.name=t -c user.email=t@example.com {} 2>&1", repo_.string(), args));
    }
    // An empty commit is enough to move HEAD to a new hash. The message reaches the shell unquoted
    // and so has to be a single word.
    void commit(const std::string& message) { git("commit -q --allow-empty -m " + message); }
    std::string head() { return run(fmt::format("git -C '{}' rev-parse HEAD", repo_.string())); }

    // Joins the lines with "\n" and adds none at the end, so the size passed on is the exact
    // length of the text. The same id leads to the same file, which a second call overwrites.
    Status save(const std::string& session_id, const std::vector<std::string>& lines, bool historical = false) {
        std::string text;
        for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
        const auto file = home_.data_dir() / "sessions" / (session_id + ".jsonl");
        write_file(file, text);
        return save_session("claude-code", "watcher-name", session_id, file, static_cast<int64_t>(text.size()),
                            historical);
    }
    // A missing row comes back as a null json, which tests use to check that nothing was stored.
    json row(const std::string& session_id) {
        auto rows = sql("SELECT * FROM agent_sessions WHERE session_id = ?", {session_id});
        return rows.empty() ? json() : rows.front();
    }

    std::filesystem::path repo_;
};

TEST_F(SaveSessionTest, FirstSaveStoresTimingGitStateAndProjectThenUpdateKeepsTheFirstCommit) {
    const std::string cwd = repo_.string();
    std::vector<std::string> lines = {line_at("10:00:00.000", cwd), line_at("10:02:00.000", cwd),
                                      line_at("10:05:00.000", cwd)};
    ASSERT_TRUE(save("s1", lines));
    const std::string first_head = head();
    json saved = row("s1");
    // From 10:00 to 10:05 is 5 minutes, or 300000 ms.
    EXPECT_EQ(saved["duration_ms"], 300000);
    EXPECT_EQ(saved["git_branch"], "main");
    EXPECT_EQ(saved["first_commit_hash"], first_head);
    EXPECT_EQ(saved["latest_commit_hash"], first_head);
    EXPECT_EQ(saved["synced_to_server"], 0);
    // The name in package.json wins over the "watcher-name" passed by the save helper.
    EXPECT_EQ(saved["project_name"], "demo-app");
    EXPECT_EQ(saved["cwd"], cwd);
    EXPECT_EQ(saved["file_name"], "s1.jsonl");
    EXPECT_TRUE(saved["file_hash"].is_null());

    auto projects = sql("SELECT id, name, type FROM projects");
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(saved["project_id"], projects[0]["id"]);
    EXPECT_EQ(projects[0]["type"], "nodejs");
    using Events = std::vector<std::pair<std::string, json>>;
    // The order counts too: the session first, then its completion, then the project created for
    // it.
    EXPECT_EQ(handle_->events(),
              (Events{{"session-updated", "s1"}, {"session-completed", "s1"}, {"project-updated", projects[0]["id"]}}));

    // Puts the row in the state of an uploaded and processed session, so the next save has
    // something to reset. Without this the checks for 0 and "pending" would pass on untouched
    // columns.
    sql("UPDATE agent_sessions SET synced_to_server = 1, core_metrics_status = 'completed', "
        "processing_status = 'completed' WHERE session_id = 's1'");
    handle_->clear();
    commit("second");
    lines.push_back(line_at("10:06:00.000", cwd));
    ASSERT_TRUE(save("s1", lines));
    json updated = row("s1");
    EXPECT_EQ(updated["id"], saved["id"]);
    // The first hash stays with the commit at which the session was first saved; only the latest
    // one follows HEAD.
    EXPECT_EQ(updated["first_commit_hash"], first_head);
    EXPECT_EQ(updated["latest_commit_hash"], head());
    EXPECT_NE(head(), first_head);
    // The added line ends the session at 10:06, 6 minutes after its unchanged start.
    EXPECT_EQ(updated["duration_ms"], 360000);
    EXPECT_EQ(updated["session_start_time"], saved["session_start_time"]);
    EXPECT_EQ(updated["synced_to_server"], 0);
    EXPECT_EQ(updated["core_metrics_status"], "pending");
    EXPECT_EQ(updated["processing_status"], "pending");
    // The session already had an end and the project already existed, so neither is announced
    // again.
    EXPECT_EQ(handle_->names(), std::vector<std::string>{"session-updated"});
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM projects").at(0)["n"], 1);
}

// However a session spells its working folder, the folder gives one project, named after the
// folder a link leads to; a project stored under another spelling before is kept.
TEST_F(SaveSessionTest, EverySpellingOfOneFolderGivesOneProject) {
    // Has no package.json, so the project is named after the folder and typed "generic".
    const auto real = home_.path() / "work" / "plain";
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(real, home_.path() / "work" / "link");
    // The plain path, a link to it, the link with a trailing slash, and two paths with "." or ".."
    // parts; they differ as text but lead to one folder.
    const std::string spellings[] = {
        real.string(),
        (home_.path() / "work" / "link").string(),
        (home_.path() / "work" / "link").string() + "/",
        (home_.path() / "work" / "." / "plain").string(),
        (home_.path() / "work" / "demo" / ".." / "plain" / "").string(),
    };
    int session = 0;
    for (const std::string& cwd : spellings) {
        const std::string id = fmt::format("spelled{}", ++session);
        ASSERT_TRUE(save(id, {line_at("10:00:00.000", cwd)})) << cwd;
        EXPECT_EQ(row(id)["cwd"], cwd) << "the session keeps its spelling";
    }
    // One row for the five sessions, stored under the real path and not under the link.
    EXPECT_EQ(json(sql("SELECT name, cwd, type FROM projects WHERE name <> 'demo-app'")).dump(),
              json::array({{{"cwd", real.string()}, {"name", "plain"}, {"type", "generic"}}}).dump());
    EXPECT_EQ(sql("SELECT COUNT(DISTINCT project_id) AS n FROM agent_sessions")[0]["n"], 1);

    const auto other = home_.path() / "work" / "older";
    std::filesystem::create_directories(other);
    // Stored with a trailing slash, which is not the form a new project gets. The save below must
    // find this row by its folder and reuse its id.
    ASSERT_TRUE(execute_locked("INSERT INTO projects (id, name, cwd, type, created_at, updated_at) "
                               "VALUES ('kept', 'older', ?, 'generic', 1, 1)",
                               other.string() + "/"));
    ASSERT_TRUE(save("spelled-older", {line_at("10:00:00.000", other.string() + "/")}));
    EXPECT_EQ(row("spelled-older")["project_id"], "kept");
}

TEST_F(SaveSessionTest, SubfolderOfARepositoryAndNewHistoricalSessionsGetNoGitState) {
    const auto sub = repo_ / "sub";
    std::filesystem::create_directories(sub);
    // Git state belongs to a session working in the repository's top folder; a folder below it
    // gets none, although git itself would find the repository from there.
    ASSERT_TRUE(save("in-sub", {line_at("10:00:00.000", sub.string())}));
    // Works in the top folder, so only the historical flag can be what keeps the git state out.
    ASSERT_TRUE(save("historical", {line_at("10:00:00.000", repo_.string())}, true));
    for (const auto* id : {"in-sub", "historical"}) {
        json saved = row(id);
        EXPECT_TRUE(saved["git_branch"].is_null()) << id;
        EXPECT_TRUE(saved["first_commit_hash"].is_null()) << id;
        // A single line is both start and end, which gives a duration of 0 and not NULL.
        EXPECT_EQ(saved["duration_ms"], 0) << id;
    }
    EXPECT_EQ(row("in-sub")["project_name"], "sub");
}

TEST_F(SaveSessionTest, EndTimeComesAndGoesWithTheFileAndCompletionIsAnnouncedOnce) {
    // The timestamp can't be parsed and there is no working folder, so the row has no end time,
    // the name falls back to the watcher's, and no completion or project is announced.
    ASSERT_TRUE(save("s2", {R"({"type":"user","timestamp":"not a time"})"}));
    EXPECT_TRUE(row("s2")["session_end_time"].is_null());
    EXPECT_EQ(row("s2")["project_name"], "watcher-name");
    EXPECT_EQ(handle_->names(), std::vector<std::string>{"session-updated"});

    handle_->clear();
    // With its offset applied the second time is 10:00 UTC, 5 minutes before the first. The
    // session gains its end time here, and that sets off the completion event.
    ASSERT_TRUE(save("s2", {R"({"timestamp":"2024-05-01T10:05:00Z"})", R"({"timestamp":"2024-05-01T12:00:00+02:00"})"}));
    EXPECT_EQ(handle_->names(), (std::vector<std::string>{"session-updated", "session-completed"}));
    // The last line lies before the first: an update clamps the duration at 0.
    EXPECT_EQ(row("s2")["duration_ms"], 0);

    // A transcript that has lost its timestamps clears the stored end but leaves the stored start
    // alone.
    ASSERT_TRUE(save("s2", {"not json"}));
    EXPECT_TRUE(row("s2")["session_end_time"].is_null());
    EXPECT_FALSE(row("s2")["session_start_time"].is_null());
}

TEST_F(SaveSessionTest, ABatchKeepsItsSavesAndUpdatesOnlyWhenCommitted) {
    const std::string line = line_at("10:00:00.000", repo_.string());
    {
        // Leaves its scope without a commit, which undoes both saves.
        database::WriteBatch batch;
        ASSERT_TRUE(save("dropped", {line}));
        ASSERT_TRUE(save("dropped", {line, line}));  // an update: its own transaction nests
    }
    EXPECT_TRUE(row("dropped").is_null());

    handle_->clear();
    // Stays open across the inner block below, so the first save and the joined one end up in the
    // same commit.
    database::WriteBatch batch;
    ASSERT_TRUE(save("kept", {line}));
    {
        database::WriteBatch joined;  // joins the open one; its commit ends nothing
        ASSERT_TRUE(save("kept", {line, line}));
        ASSERT_TRUE(joined.commit());
    }
    EXPECT_TRUE(handle_->names().empty()) << "nothing is announced before the commit";
    ASSERT_TRUE(batch.commit());
    // Events come out in the order of the saves: three from the insert, then one from the update.
    EXPECT_EQ(handle_->names(),
              (std::vector<std::string>{"session-updated", "session-completed", "project-updated", "session-updated"}));
    // Two copies of the line and the one "\n" that joins them.
    EXPECT_EQ(row("kept")["file_size"], 2 * line.size() + 1);
    // The batch object still exists but is committed, so this save has to store its row by itself.
    ASSERT_TRUE(save("after", {line}));
    EXPECT_FALSE(row("after").is_null());
}

// Another process that holds the write lock for a moment: each kind of native write waits for it
// instead of failing with "database is locked".
TEST_F(SaveSessionTest, WritesWaitForAnotherProcessHoldingTheWriteLock) {
    const std::string line = line_at("10:00:00.000", repo_.string());
    ASSERT_TRUE(save("rated", {line}));
    // A second connection to the same file stands in for the other process; SQLite's write lock
    // keeps connections apart in the same way.
    auto other = Connection::open(*database_file_path());
    ASSERT_TRUE(other);
    using Write = std::function<Status()>;
    // The writes are wrapped to return a Status so that one loop can run them. Clearing returns
    // another type, so its error is passed on by hand.
    const std::pair<std::string_view, Write> writes[] = {
        {"save", [&] { return save("saved", {line}); }},
        {"batch",
         [&] {
             WriteBatch batch;
             if (auto saved = save("batched", {line}); !saved) return saved;
             return batch.commit();
         }},
        {"rating", [] { return save_quick_rating("rated", "good"); }},
        {"clear",
         []() -> Status {
             // The sessions here belong to "claude-code", so clearing "codex" takes the lock
             // without removing the rows checked at the end.
             auto cleared = clear_provider_sessions("codex");
             if (!cleared) return std::unexpected(cleared.error());
             return {};
         }},
    };
    for (const auto& [name, write] : writes) {
        // Takes the write lock at once, though nothing is written.
        ASSERT_TRUE(other->execute_script("BEGIN IMMEDIATE")) << name;
        // The other process ends its transaction a moment after the write has begun to wait.
        auto release = std::async(std::launch::async, [&] {
            // Has to be long enough for the write to meet the lock, and shorter than the time a
            // native write is willing to wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return other->execute_script("COMMIT");
        });
        const auto written = write();
        EXPECT_TRUE(written) << name << ": " << written.error();
        // Waits for the thread before the next round, so that two threads never use this
        // connection at once.
        ASSERT_TRUE(release.get()) << name;
    }
    EXPECT_FALSE(row("saved").is_null());
    EXPECT_FALSE(row("batched").is_null());
}

// Native statements name the main schema: a TEMP table of the same name on the connection (none
// can come from the page any more) hides nothing from them.
TEST_F(SaveSessionTest, NativeStatementsReachTheMainTablesPastTemporaryOnes) {
    // "WHERE 0" copies the columns but no rows. SQLite looks up an unqualified name among TEMP
    // tables first, so a statement that left out the schema would write there and leave the main
    // table empty.
    for (const char* table : {"agent_sessions", "projects", "session_assessments", "session_metrics"})
        ASSERT_TRUE(execute_locked(fmt::format("CREATE TEMP TABLE {0} AS SELECT * FROM main.{0} WHERE 0", table)));
    ASSERT_TRUE(save("s1", {line_at("10:00:00.000", repo_.string())}));
    ASSERT_TRUE(save_quick_rating("s1", "good"));
    for (const char* table : {"agent_sessions", "projects", "session_assessments"})
        EXPECT_EQ(sql(fmt::format("SELECT COUNT(*) AS n FROM main.{}", table))[0]["n"], 1) << table;
    EXPECT_EQ(query_session_rating("s1").value(), "good");
}

TEST(SessionTiming, FirstAndLastValidTimestamps) {
    TempDir dir;
    const auto file = dir.path() / "t.jsonl";
    // Blank lines, an array and a numeric timestamp are passed over, which leaves 10:05:00.250 as
    // the start and 10:00:00 as the end.
    write_file(file, "\n  \r\n{\"timestamp\":\"2024-05-01T10:05:00.250Z\"}\r\n[1]\n"
                     "{\"timestamp\":\"2024-05-01T10:00:00Z\"}\n{\"timestamp\":5}\n");
    auto timing = extract_session_timing(file);
    ASSERT_TRUE(timing);
    // The difference is reported as it is, here 5 minutes and 250 ms below zero; the clamp to 0
    // belongs to updating a stored session.
    EXPECT_EQ(timing->duration_ms, -300250);

    // A file that can't be opened gives no result, whereas a blank or empty one gives a result
    // with no times in it.
    EXPECT_FALSE(extract_session_timing(dir.path() / "missing.jsonl"));
    for (const char* blank : {" \n\n", ""}) {
        write_file(file, blank);
        auto empty = extract_session_timing(file);
        ASSERT_TRUE(empty) << blank;
        EXPECT_FALSE(empty->start || empty->end || empty->duration_ms) << blank;
    }
}

// A first timestamp on the file's last line is its end as well, however the line ends; a line
// after it, even one without a timestamp, still sends the search to the end.
TEST(SessionTiming, AFirstTimestampThatEndsTheFileIsTheEndToo) {
    const std::string ten = R"({"timestamp":"2024-05-01T10:00:00Z"})";
    const std::string later = R"({"timestamp":"2024-05-01T10:00:02Z"})";
    // Name, file text and expected duration. Only the last case has a second valid timestamp, 2
    // seconds after the first; in the others the end must equal the start. The huge line holds its
    // timestamp behind 3 MiB of text.
    const std::vector<std::tuple<std::string, std::string, std::int64_t>> cases{
        {"alone", ten, 0},
        {"fed", ten + "\n", 0},
        {"after lines without one", "[1]\n{}\r\n" + ten + "\r\n", 0},
        {"huge", R"({"text":")" + std::string(3 * 1024 * 1024, 'x') + R"(","timestamp":"2024-05-01T10:00:00Z"})", 0},
        {"then blank lines", ten + "\n  \n\n", 0},
        {"then a line without one", ten + "\n{}", 0},
        {"then a later one", ten + "\n" + later, 2000},
    };
    TempDir dir;
    const auto file = dir.path() / "t.jsonl";
    for (const auto& [name, text, duration] : cases) {
        write_file(file, text);
        auto timing = extract_session_timing(file);
        ASSERT_TRUE(timing) << name;
        EXPECT_EQ(timing->start, platform::parse_rfc3339("2024-05-01T10:00:00Z").value()) << name;
        EXPECT_EQ(timing->duration_ms, duration) << name;
        EXPECT_EQ(timing->end, *timing->start + std::chrono::milliseconds(duration)) << name;
    }
}

// The working folder and the timing come from one reading of the transcript, a huge line parsed
// once for both, and lines that only one of the searches looks at. A form feed around a line is
// a blank to the timing but no JSON to the working folder.
TEST(SessionFacts, WorkingFolderAndTimingOfOneReading) {
    const auto at = [](int second) { return fmt::format("2024-05-01T10:00:{:02}Z", second); };
    // The extra members go in just before the closing brace, so they have to begin with a comma.
    const auto line = [](const std::string& time, const std::string& more = "") {
        return R"({"timestamp":")" + time + "\"" + more + "}";
    };
    std::string sixty_lines;
    // Each line is a little over 10 KiB, about 600 KiB together, with the seconds running from 0
    // to 59.
    for (int i = 0; i < 60; ++i) sixty_lines += line(at(i), R"(,"text":")" + std::string(10 * 1024, 'p') + '"') + "\n";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> cwd;
        // Seconds within the same minute, turned into full timestamps by the helper above.
        int start, end;
    };
    // The cases pull the two searches apart. In the last one the form feed spoils the first line
    // for the working folder, which is then "/v" from the second line, while the timing still
    // starts at second 2. In the second case the folder turns up only on the line that ends the
    // session.
    const std::vector<Case> cases{
        {"one huge line", line(at(7), R"(,"cwd":"/w","text":")" + std::string(3 * 1024 * 1024, 'h') + '"'), "/w", 7, 7},
        {"a working folder after the first timestamp", "{}\n" + line(at(1)) + "\n" + line(at(3), R"(,"cwd":"/w")"),
         "/w", 1, 3},
        {"sixty lines, none with a working folder", sixty_lines, std::nullopt, 0, 59},
        {"a form feed after the line", line(at(2), R"(,"cwd":"/w")") + "\f\n" + line(at(4), R"(,"cwd":"/v")"), "/v", 2, 4},
    };
    TempDir dir;
    const auto file = dir.path() / "t.jsonl";
    for (const Case& c : cases) {
        write_file(file, c.text);
        const SessionFacts facts = read_session_facts(file);
        EXPECT_EQ(facts.cwd, c.cwd) << c.name;
        ASSERT_TRUE(facts.timing.timing) << c.name;
        EXPECT_EQ(facts.timing.timing->start, platform::parse_rfc3339(at(c.start)).value()) << c.name;
        EXPECT_EQ(facts.timing.timing->end, platform::parse_rfc3339(at(c.end)).value()) << c.name;
    }
    // A missing file isn't an error of the call: both parts simply come back empty.
    const SessionFacts missing = read_session_facts(dir.path() / "missing.jsonl");
    EXPECT_FALSE(missing.cwd);
    EXPECT_FALSE(missing.timing.timing);
}

TEST(SessionsWithoutConnection, SaveReturnsTheNoConnectionError) {
    TempDir dir;
    close_database();
    // The transcript exists, so only the closed connection can make the save fail.
    write_file(dir.path() / "s.jsonl", "{}");
    auto saved = save_session("codex", "p", "s", dir.path() / "s.jsonl", 2, false);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Query is not read-only");
}

}  // namespace
}  // namespace sessalink::database
