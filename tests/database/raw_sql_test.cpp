/*
 * Feeds SQL to run_sql, the way in for the page's statements, and compares the rows as JSON text
 * or the exact error text. The fixture gives each test a freshly migrated database; execute_locked
 * and the session, rating and project functions play the native side working on the same file.
 * Set-up that the page may not do, such as CREATE TABLE, therefore goes through execute_locked.
 * The concurrency tests run long statements on threads of their own and end them by a time limit
 * or by interrupt_page_query. Tests that close the database open it again before they ask anything
 * more of it.
 */
#include "database/raw_sql.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/projects.h"
#include "database/ratings.h"
#include "database/session_reads.h"
#include "database/sessions.h"
#include "database/upload_state.h"
#include "database/write_batch.h"
#include "database_fixture.h"
#include "support/wait_for.h"

namespace sessalink::database {
namespace {

using nlohmann::json;
using testing::error_text;

// Both helpers turn a result into one string, so a table of cases can hold plain expected texts.
// Unlike the inherited sql(), which fails the test on an error, they leave the judgement to the
// comparison.
class RawSqlTest : public testing::DatabaseTest {
protected:
    // json keeps object keys sorted, so expected rows list their columns alphabetically, not in
    // SELECT order: "SELECT 1 AS b, 2 AS a" gives {"a":2,"b":1}. A statement without rows gives
    // "[]".
    std::string dumped(std::string_view text, const std::vector<json>& params = {}) {
        auto rows = run_sql(text, params);
        // The prefix keeps an error apart from any dumped rows, which begin with "[", so one table
        // can expect rows in some cases and errors in others.
        if (!rows) return "error: " + rows.error();
        return json(*rows).dump();
    }
    // A statement that passes gives "no error" instead of an empty text, so a failed comparison
    // shows plainly that nothing was refused.
    std::string error_of(std::string_view text, const std::vector<json>& params = {}) {
        auto rows = run_sql(text, params);
        return rows ? "no error" : rows.error();
    }
};

TEST_F(RawSqlTest, RowsAndParametersConvertByStorageClass) {
    struct Case {
        std::string_view sql;
        std::vector<json> params;
        std::string_view expected;
    };
    // Two columns of one name leave the last value, a blob travels as base64, and an infinite real
    // becomes null because JSON has no infinity. The byte FF is not UTF-8 and turns into U+FFFD,
    // three bytes. 9007199254740993 is 2^53 + 1, which a double would round, so it must be bound
    // as an integer; 9223372036854775808 is one past the largest 64-bit integer and is bound as a
    // real. Arrays and objects are bound as NULL, and a second statement after the semicolon adds
    // nothing to the reply.
    const Case cases[] = {
        {"SELECT 1 AS b, 2 AS a", {}, R"([{"a":2,"b":1}])"},
        {"SELECT 1 AS x, 2 AS x", {}, R"([{"x":2}])"},
        {"SELECT x'00ff' AS b", {}, R"([{"b":"AP8="}])"},
        {"SELECT 9e999 AS r, 1.5 AS h, NULL AS n", {}, R"([{"h":1.5,"n":null,"r":null}])"},
        {"SELECT CAST(x'61ff62' AS TEXT) AS t",
         {},
         "[{\"t\":\"a\xEF\xBF\xBD"
         "b\"}]"},
        {"SELECT ? AS v", {true}, R"([{"v":1}])"},
        {"SELECT ? AS v", {json::parse("9007199254740993")}, R"([{"v":9007199254740993}])"},
        {"SELECT typeof(?) AS t", {json::parse("9223372036854775808")}, R"([{"t":"real"}])"},
        {"SELECT typeof(?) AS t", {json::parse("1e2")}, R"([{"t":"real"}])"},
        {"SELECT typeof(?) AS a, typeof(?) AS o", {json::array({1}), json::object()}, R"([{"a":"null","o":"null"}])"},
        {"SELECT ? AS s", {"text"}, R"([{"s":"text"}])"},
        {"SELECT 1 AS first; SELECT 2 AS second", {}, R"([{"first":1}])"},
    };
    for (const auto& c : cases) EXPECT_EQ(dumped(c.sql, c.params), c.expected) << c.sql;
}

TEST_F(RawSqlTest, WritesCommitOnTheirOwnAndDeleteReturnsNoRows) {
    // The native side makes the table, since run_sql refuses every CREATE.
    ASSERT_TRUE(execute_locked("CREATE TABLE t (v)"));
    sql("INSERT INTO t VALUES (?), (?)", {1, 2});
    // "[]" says only that no row came back, not that a row was deleted; the SELECT after it shows
    // that just the 2 is left.
    EXPECT_EQ(dumped("DELETE FROM t WHERE v = ?", {1}), "[]");
    EXPECT_EQ(dumped("SELECT v FROM t"), R"([{"v":2}])");
}

TEST_F(RawSqlTest, ErrorsKeepTheirForms) {
    EXPECT_EQ(error_of("SELECT ? + ?", {1}), "Wrong number of parameters passed to query. Got 1, needed 2");
    // Five values are given but the text says 3: the count stops at the first value past the two
    // needed.
    EXPECT_EQ(error_of("SELECT ? + ?", {1, 2, 3, 4, 5}), "Wrong number of parameters passed to query. Got 3, needed 2");
    // A syntax error carries the statement and the offset as well, while the missing table below
    // gives the engine's message alone.
    EXPECT_EQ(error_of("SELEC 1"), "near \"SELEC\": syntax error in SELEC 1 at offset 0");
    EXPECT_EQ(error_of("SELECT * FROM missing"), "no such table: missing");
    ASSERT_TRUE(execute_locked("CREATE TABLE u (v UNIQUE)"));
    sql("INSERT INTO u VALUES (1)");
    // RETURNING makes the insert a statement that yields rows, so this covers a constraint that
    // fails while rows are being read.
    EXPECT_EQ(error_of("INSERT INTO u VALUES (1) RETURNING v"), "UNIQUE constraint failed: u.v");
}

TEST_F(RawSqlTest, OtherDatabaseFilesAreRefusedAndThePagesOwnSqlKeepsWorking) {
    const std::string refused =
        "Attaching or detaching databases and VACUUM INTO are not allowed: SQL runs on the application database only";
    // Lies in the test's own temporary home, so a file that a case did create would go to no other
    // place.
    const auto outside = home_.path() / "outside.db";
    struct Case {
        std::string_view sql;
        std::vector<json> params;
    };
    // The name comes as a bound path, as a URI that asks for creation and as a literal. ':memory:'
    // makes no file at all, so the refusal has to rest on the kind of statement and not on the
    // path. VACUUM INTO would write a copy of the whole database to the path.
    for (const Case& c : {Case{"ATTACH DATABASE ? AS other", {outside.string()}},
                          Case{"ATTACH ? AS other", {"file:" + outside.string() + "?mode=rwc"}},
                          Case{"ATTACH '' AS m", {}}, Case{"ATTACH ':memory:' AS m", {}}, Case{"ATTACH ? AS m", {""}},
                          Case{"VACUUM INTO ?", {outside.string()}}, Case{"DETACH DATABASE temp", {}}}) {
        EXPECT_EQ(error_of(c.sql, c.params), refused) << c.sql;
        // Checked after each case: the refusal must come before the engine has created the file,
        // not merely be reported afterwards.
        EXPECT_FALSE(std::filesystem::exists(outside)) << c.sql;
    }
    EXPECT_EQ(dumped("SELECT name FROM pragma_database_list WHERE name NOT IN ('main', 'temp')"), "[]");
    // SQLite carries out a plain VACUUM by attaching a temporary database of its own, so the ban
    // on attaching must let this one through.
    EXPECT_EQ(dumped("VACUUM"), "[]");
    EXPECT_EQ(dumped("SELECT COUNT(*) AS n FROM agent_sessions"), R"([{"n":0}])");
    EXPECT_EQ(error_of("SELECT * FROM nowhere"), "no such table: nowhere");
}

TEST_F(RawSqlTest, StatementsThatWouldOutliveTheCallOrTheConnectionAreRefused) {
    const std::string transaction =
        "Transaction statements (BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE) are not allowed: each SQL call commits "
        "on its own";
    const std::string tokenizer = "The function fts3_tokenizer is not allowed: it hands out and takes raw memory addresses";
    // The name is repeated in the statement's own letter case and without its schema: LOCKING_MODE
    // stays in capitals, and main.synchronous is reported as synchronous.
    auto setting = [](std::string_view name) {
        return fmt::format(
            "PRAGMA {} with a value is not allowed: SQL cannot change the connection or the database's storage", name);
    };
    struct Case {
        std::string_view sql;
        std::string error;
    };
    const Case cases[] = {
        {"SELECT fts3_tokenizer('simple') AS address", tokenizer},
        {"SELECT FTS3_TOKENIZER('simple', x'4141414141414141')", tokenizer},
        {"BEGIN", transaction},
        {"BEGIN IMMEDIATE TRANSACTION", transaction},
        {"COMMIT", transaction},
        {"END", transaction},
        {"ROLLBACK", transaction},
        {"SAVEPOINT s", transaction},
        {"RELEASE s", transaction},
        {"PRAGMA writable_schema=ON", setting("writable_schema")},
        {"PRAGMA query_only = 1", setting("query_only")},
        {"PRAGMA journal_mode=DELETE", setting("journal_mode")},
        {"PRAGMA main.synchronous = OFF", setting("synchronous")},
        {"pragma LOCKING_MODE = exclusive", setting("LOCKING_MODE")},
        {"PRAGMA schema_version = 1", setting("schema_version")},
        {"PRAGMA foreign_keys(1)", setting("foreign_keys")},
        {"PRAGMA wal_checkpoint(TRUNCATE)", setting("wal_checkpoint")},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.sql), c.error) << c.sql;

    // The page's readings of the schema and the settings keep working.
    EXPECT_EQ(dumped("PRAGMA journal_mode"), R"([{"journal_mode":"wal"}])");
    EXPECT_EQ(dumped("PRAGMA query_only"), R"([{"query_only":0}])");
    EXPECT_EQ(dumped("PRAGMA integrity_check"), R"([{"integrity_check":"ok"}])");
    EXPECT_EQ(dumped("PRAGMA quick_check(1)"), R"([{"quick_check":"ok"}])");
    for (std::string_view reading :
         {"PRAGMA table_info(agent_sessions)", "PRAGMA main.index_list('agent_sessions')",
          "PRAGMA foreign_key_list(session_assessments)", "SELECT name FROM pragma_table_info('agent_sessions')"}) {
        auto rows = run_sql(reading, {});
        // Stops here on an error, since the next line looks into the rows.
        ASSERT_TRUE(rows) << reading << ": " << rows.error();
        EXPECT_FALSE(rows->empty()) << reading;
    }
}

// What the page could otherwise do to break the native side for good, or for the rest of the run.
TEST_F(RawSqlTest, ThePageCannotChangeTheSchemaItsHistoryOrHideATable) {
    const std::string temp =
        "TEMP tables, views, indexes and triggers are not allowed: they would hide the application's tables for every "
        "later query";
    const std::string schema =
        "Creating, altering or dropping tables, views, indexes and triggers is not allowed: the application's schema "
        "changes only through its migrations";
    const std::string history = "Writing schema_history is not allowed: it records the migrations the application applied";
    struct Case {
        std::string_view sql;
        std::string error;
    };
    // The table temp.x is temporary through its schema name, without the TEMP keyword, and still
    // gets the TEMP text. CREATE TABLE IF NOT EXISTS is refused even where the table exists and
    // nothing would change. The history cases start with DELETE, UPDATE, INSERT, REPLACE and WITH,
    // and one spells the name Schema_History, so what counts is the table written to, not the
    // first word or the letter case.
    const Case cases[] = {
        {"CREATE TEMP TABLE agent_sessions AS SELECT * FROM main.agent_sessions WHERE 0", temp},
        {"CREATE TEMPORARY TABLE session_assessments (x)", temp},
        {"CREATE TEMP VIEW projects AS SELECT 1 AS id", temp},
        {"CREATE TABLE temp.x (v)", temp},
        {"CREATE TEMP TRIGGER t AFTER INSERT ON main.agent_sessions BEGIN SELECT 1; END", temp},
        {"CREATE TABLE t (v)", schema},
        {"CREATE TABLE IF NOT EXISTS agent_sessions (v)", schema},
        {"CREATE VIEW v AS SELECT 1", schema},
        {"CREATE UNIQUE INDEX one_per_provider ON agent_sessions (provider)", schema},
        {"CREATE TRIGGER keep BEFORE INSERT ON session_assessments BEGIN SELECT RAISE(ABORT, 'no'); END", schema},
        {"CREATE VIRTUAL TABLE f USING fts4(x)", schema},
        {"DROP TABLE agent_sessions", schema},
        {"DROP TABLE IF EXISTS main.session_assessments", schema},
        {"DROP INDEX agent_sessions_session_id_unique", schema},
        {"ALTER TABLE agent_sessions RENAME TO old_sessions", schema},
        {"ALTER TABLE projects ADD COLUMN extra TEXT", schema},
        {"DELETE FROM schema_history", history},
        {"UPDATE main.schema_history SET checksum = x'00' WHERE version = 1", history},
        {"INSERT INTO schema_history (version, description, success, checksum, execution_time) "
         "VALUES (99, 'x', 1, x'00', 0)",
         history},
        {"REPLACE INTO Schema_History SELECT * FROM schema_history", history},
        {"WITH gone AS (SELECT 1) DELETE FROM schema_history WHERE version IN (SELECT * FROM gone)", history},
    };
    // Takes the main schema's full definitions, so a table altered in place would show as well as
    // one added or dropped.
    const auto schema_now = [&] { return dumped("SELECT type, name, sql FROM sqlite_master ORDER BY name"); };
    const std::string before = schema_now();
    for (const auto& c : cases) EXPECT_EQ(error_of(c.sql), c.error) << c.sql;
    EXPECT_EQ(schema_now(), before);
    // One row for each applied migration; this count and the highest version checked below both
    // change when a migration is added.
    EXPECT_EQ(dumped("SELECT COUNT(*) AS n FROM schema_history"), R"([{"n":20}])");
    // Names beginning with page_check_ are left out because they are not the page's work: such
    // TEMP triggers check its writes to the application's tables.
    EXPECT_EQ(dumped("SELECT COUNT(*) AS n FROM temp.sqlite_master WHERE name NOT LIKE 'page_check_%'"), R"([{"n":0}])");

    // Reading the history, and the page's writes to the application's rows, still run.
    EXPECT_EQ(dumped("SELECT MAX(version) AS v FROM schema_history"), R"([{"v":20}])");
    // RETURNING gives the written row back; the UPDATE and DELETE below have no such clause and
    // answer "[]".
    EXPECT_EQ(
        dumped("INSERT INTO projects (id, name, cwd, type, created_at, updated_at) VALUES ('p', 'p', '/p', 'git', 1, 1) RETURNING id"),
        R"([{"id":"p"}])");
    EXPECT_EQ(dumped("UPDATE projects SET name = 'q' WHERE id = 'p'"), "[]");
    EXPECT_EQ(dumped("DELETE FROM projects WHERE id = 'p'"), "[]");
    // Opening the same file again shows that init_database still accepts its schema and history
    // after all the attempts above.
    close_database();
    ASSERT_TRUE(init_database());
}

TEST_F(RawSqlTest, PageWritesCannotLeaveARowTheApplicationCannotRead) {
    // Each of the three tables needs a row before the cases run: the checks look at rows being
    // written, so "UPDATE projects SET id = NULL" on an empty table would touch nothing and pass.
    ASSERT_TRUE(execute_locked(
        "INSERT INTO projects (id, name, cwd, type, created_at, updated_at) VALUES ('p', 'p', '/p', 'git', 1, 1)"));
    ASSERT_TRUE(execute_locked("INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, "
                               "file_path, file_size, session_start_time, session_end_time, created_at, uploaded_at) "
                               "VALUES ('r', 'codex', 'p', 's', 's.jsonl', '/s.jsonl', 10, 1, 2, 1, 1)"));
    // Gives session_assessments its row, and the rating that must still read "good" after the
    // refused updates.
    ASSERT_TRUE(save_quick_rating("s", "good"));
    const auto refused = [](std::string_view column, std::string_view holds) {
        return fmt::format("{} takes {} only: the application could not read the row otherwise", column, holds);
    };
    struct Case {
        std::string_view sql;
        std::string error;
    };
    // 'text' and 'large' cannot be turned into integers, and 2.5 is a real that no integer equals.
    // The bad value also comes through REPLACE with a SELECT and through an insert with ON
    // CONFLICT DO NOTHING, which must not skip the row silently. The last case tries to remove one
    // of the checks itself; being a TEMP trigger, it is covered by the TEMP refusal.
    const Case cases[] = {
        {"UPDATE projects SET id = NULL", refused("projects.id", "text")},
        {"INSERT INTO projects (id, name, cwd, type, created_at, updated_at) VALUES (NULL, 'n', '/n', 'git', 1, 1)",
         refused("projects.id", "text")},
        {"UPDATE projects SET created_at = 'text'", refused("projects.created_at", "an integer")},
        {"REPLACE INTO projects SELECT id, name, x'00', cwd, type, created_at, updated_at FROM projects",
         refused("projects.github_repo", "text or NULL")},
        {"UPDATE agent_sessions SET file_size = 'large'", refused("agent_sessions.file_size", "an integer")},
        {"UPDATE agent_sessions SET processing_status = NULL", refused("agent_sessions.processing_status", "text")},
        {"UPDATE agent_sessions SET session_end_time = 2.5",
         refused("agent_sessions.session_end_time", "an integer or NULL")},
        {"INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, "
         "created_at, uploaded_at) VALUES ('t', 'codex', 'p', 't', 't', '/t', 1, 1, NULL) "
         "ON CONFLICT DO NOTHING",
         refused("agent_sessions.uploaded_at", "an integer")},
        {"UPDATE session_assessments SET rating = x'01'", refused("session_assessments.rating", "text or NULL")},
        {"DROP TRIGGER temp.page_check_projects_update",
         "TEMP tables, views, indexes and triggers are not allowed: they would hide the application's tables for "
         "every later query"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.sql), c.error) << c.sql;

    // From here the native readers go over the same rows: had one bad value been stored, the
    // matching read would fail or give something else.
    auto projects = list_projects();
    ASSERT_TRUE(projects) << projects.error();
    // Must hold before front() is called, which is undefined on an empty vector.
    ASSERT_EQ(projects->size(), 1u);
    EXPECT_EQ(projects->front().id, "p");
    auto ready = get_sessions_ready_for_upload();
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(error_text(get_session_details("s")), "");
    // A failed read becomes an empty optional here, so it fails the comparison with "good" instead
    // of being dereferenced.
    EXPECT_EQ(query_session_rating("s").value_or(std::nullopt), "good");

    // The page's own writes, and values the columns turn into the type the application reads, still pass.
    const std::string_view passing[] = {
        "UPDATE agent_sessions SET ai_model_summary = 'x', ai_model_quality_score = 80, processing_status = "
        "'completed', processed_at = 5, synced_to_server = 0 WHERE session_id = 's'",
        "UPDATE agent_sessions SET core_metrics_status = 'completed', core_metrics_processed_at = 6 WHERE "
        "session_id IN ('s')",
        "UPDATE agent_sessions SET sync_failed_reason = NULL, ai_model_summary = NULL WHERE session_id = 's'",
        "UPDATE projects SET created_at = '7', name = 8",
        "UPDATE session_assessments SET rating = NULL",
    };
    for (const auto statement : passing) EXPECT_EQ(dumped(statement), "[]") << statement;
    // The update gave created_at the text '7' and name the number 8; the columns' types stored
    // them as the integer 7 and the text '8'. The check must therefore judge the stored value, not
    // the one written in the statement.
    EXPECT_EQ(dumped("SELECT typeof(created_at) AS c, typeof(name) AS n FROM projects"),
              R"([{"c":"integer","n":"text"}])");
}

TEST_F(RawSqlTest, APageTransactionCannotSwallowALaterNativeWrite) {
    ASSERT_TRUE(execute_locked("CREATE TABLE kept (v)"));
    // Were BEGIN let through, the insert below could join a transaction that nobody commits and be
    // rolled back at the close. This check does not end the test, so the count at the end would
    // then show the loss as well.
    EXPECT_FALSE(run_sql("BEGIN", {}));
    ASSERT_TRUE(execute_locked("INSERT INTO kept VALUES (1)"));
    // Only committed rows outlast the connection, so the row is counted after closing and opening
    // again.
    close_database();
    ASSERT_TRUE(init_database());
    EXPECT_EQ(dumped("SELECT COUNT(*) AS n FROM kept"), R"([{"n":1}])");
}

// Counts up to 10^12 and gives its single row only at the end: no reply size limit can end it
// early, which leaves the time limit or a stop.
constexpr std::string_view endless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 1000000000000) SELECT COUNT(*) FROM c";

TEST_F(RawSqlTest, AStatementEndsAtItsTimeLimitOrAtTheStopAndTheConnectionGoesOn) {
    auto timed_out = run_sql(endless, {}, {.time = std::chrono::milliseconds(100)});
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), "Query interrupted: it ran longer than 0.1 s");
    // A native write straight after the interruption shows that the connection lock and the write
    // lock were let go.
    ASSERT_TRUE(execute_locked("CREATE TABLE after (v)"));
    EXPECT_EQ(dumped("SELECT 1 AS one"), R"([{"one":1}])");

    // With an hour allowed, only the stop can end this statement within the test.
    auto running = std::async(std::launch::async, [&] { return run_sql(endless, {}, {.time = std::chrono::hours(1)}); });
    // Nothing waits for the other thread first: the stop may arrive before or after run_sql has
    // begun, and the same error text is expected either way.
    interrupt_page_query();
    auto stopped = running.get();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Query interrupted: the application is stopping");
    ASSERT_TRUE(execute_locked("INSERT INTO after VALUES (1)"));
}

// Page statements that run until their time limit hold up neither the native reads and writes nor
// the page's other statements, which see what the native side committed.
TEST_F(RawSqlTest, NativeQueriesAndOtherPageStatementsAnswerWhileLongPageStatementsRun) {
    std::vector<std::future<Result<std::vector<json>>>> running;
    // Eight stays below the bound of statements at once, so none of them is refused and all are
    // running during the loop below.
    for (int i = 0; i < 8; ++i) {
        // The promise tells that the thread has started, so a slow launch cannot leave the native
        // work without company. It is moved into the lambda, which has to be mutable because
        // set_value changes it.
        std::promise<void> begun;
        auto begins = begun.get_future();
        running.push_back(std::async(std::launch::async, [begun = std::move(begun)]() mutable {
            begun.set_value();
            // The ten rounds below have to fit into these ten seconds, or the check that the long
            // statements are still running fails.
            return run_sql(endless, {}, {.time = std::chrono::seconds(10)});
        }));
        begins.wait();
    }
    // Each round saves a session and its rating natively, then lets the page count the joined
    // pairs: in round 3 the answer must be 3, so the page sees each commit at once.
    for (int i = 1; i <= 10; ++i) {
        const std::string id = fmt::format("s{}", i);
        ASSERT_TRUE(insert_session(
            {.provider = "codex", .project_name = "p", .session_id = id, .file_name = "f", .file_path = "/f"}));
        ASSERT_TRUE(save_quick_rating(id, "good"));
        auto stored = get_session_details(id);
        // Two levels are tested: the read has to succeed, and the session has to be found.
        ASSERT_TRUE(stored && *stored) << error_text(stored);
        EXPECT_EQ(dumped("SELECT COUNT(*) AS n FROM agent_sessions s JOIN session_assessments a USING (session_id)"),
                  fmt::format(R"([{{"n":{}}}])", i));
    }
    // A wait of zero seconds only asks for the state; "timeout" means the statement has not ended
    // yet.
    for (auto& statement : running)
        EXPECT_EQ(statement.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "a long statement ended before the native queries did";
    // Ends the eight statements now instead of waiting out their time limit.
    interrupt_page_query();
    for (auto& statement : running)
        EXPECT_EQ(error_text(statement.get()), "Query interrupted: the application is stopping");
}

// A write batch holds the connection lock through all its saves: page reads wait for none of it
// and see what was committed; a page write waits for the batch's write lock, not in vain.
TEST_F(RawSqlTest, PageStatementsGoOnWhileANativeWriteBatchRuns) {
    const auto add = [](std::string_view id) {
        return insert_session(
            {.provider = "codex", .project_name = "p", .session_id = id, .file_name = "f", .file_path = "/f"});
    };
    ASSERT_TRUE(add("committed"));
    // Declared outside the block so that the batch is destroyed before this future is waited for,
    // even when an assertion leaves the block early. The future's destructor waits for the page
    // write, which itself waits for the batch's lock.
    std::future<std::string> write;
    {
        WriteBatch batch;
        ASSERT_TRUE(add("batched"));
        // The row 'batched' is not committed yet. An update that ran now would match no row and
        // still answer "[]"; it has to wait for the commit to find it.
        write = std::async(std::launch::async, [&] {
            return dumped("UPDATE agent_sessions SET ai_model_summary = 'page' WHERE session_id = 'batched'");
        });
        auto read = std::async(std::launch::async, [&] { return dumped("SELECT session_id FROM agent_sessions"); });
        // The minute turns a read that is held up by the batch into a failed assertion; the batch
        // commits only after this line.
        ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(read.get(), R"([{"session_id":"committed"}])");
        ASSERT_TRUE(batch.commit());
    }
    EXPECT_EQ(write.get(), "[]");
    // The summary 'page' on the batched row proves that the update ran after the commit; the row
    // it did not name keeps null.
    EXPECT_EQ(dumped("SELECT session_id, ai_model_summary AS s FROM agent_sessions ORDER BY session_id"),
              R"([{"s":"page","session_id":"batched"},{"s":null,"session_id":"committed"}])");
}

// Page writes that hold the write lock to their time limit let a native write that waits for the
// lock go before them; the page's own reads are not refused meanwhile.
TEST_F(RawSqlTest, NativeWritesAndThePagesReadsKeepTheirTurnAgainstLongPageWrites) {
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(insert_session({.provider = "codex",
                                    .project_name = "p",
                                    .session_id = fmt::format("s{}", i),
                                    .file_name = "f",
                                    .file_path = "/f"}));
    }
    // The endless count is the new value of the column, so the UPDATE takes the write lock and
    // then keeps it while it counts.
    const std::string holds_the_lock = fmt::format("UPDATE agent_sessions SET ai_model_summary = ({})", endless);
    std::vector<std::future<std::string>> writes;
    // As many writes as the page may have statements at once compete for the one write lock, so
    // when a holder is ended another is ready to take its place.
    for (std::size_t i = 0; i < kPageStatementsAtOnce; ++i) {
        writes.push_back(std::async(std::launch::async, [&] {
            // Five seconds is more than the four a page write may hold the lock, so the limit on
            // holding can strike before the limit on running.
            return error_text(run_sql(holds_the_lock, {}, {.time = std::chrono::seconds(5)}));
        }));
    }
    // Another connection that does not wait tells when a page write holds the lock.
    auto probe = Connection::open_existing(database_file_path().value());
    ASSERT_TRUE(probe);
    // Without a busy timeout, BEGIN IMMEDIATE fails at once when another connection holds the
    // write lock, and that failure is the signal waited for.
    sqlite3_busy_timeout(probe->handle(), 0);
    ASSERT_TRUE(testing::wait_for([&] {
        // A BEGIN that succeeds means no page write holds the lock yet. It has to be rolled back,
        // or the probe would keep the lock and shut out the writes it is waiting for.
        if (!probe->execute_script("BEGIN IMMEDIATE")) return true;
        (void)probe->execute_script("ROLLBACK");
        return false;
    }));

    std::vector<std::future<std::string>> ratings;
    for (int i = 1; i <= 4; ++i) {
        // Each rating is saved on a thread of its own, so all four can be waiting for the lock
        // while the page reads below.
        ratings.push_back(std::async(std::launch::async,
                                     [i] { return error_text(save_quick_rating(fmt::format("s{}", i), "good")); }));
    }
    EXPECT_EQ(dumped("SELECT COUNT(*) AS n FROM agent_sessions"), R"([{"n":4}])");
    for (auto& rating : ratings) EXPECT_EQ(rating.get(), "");
    EXPECT_EQ(dumped("SELECT COUNT(*) AS n FROM session_assessments"), R"([{"n":4}])");
    for (auto& write : writes) {
        // How each write ends depends on timing: ended while holding the lock, out of time,
        // waiting for the lock in vain, or refused because too many writes run. Success would give
        // an empty text, which is not in the list.
        EXPECT_THAT(write.get(), ::testing::AnyOf("Query interrupted: it held the database's write lock longer than 4 "
                                                  "s, which the application's own writes wait for",
                                                  "Query interrupted: it ran longer than 5 s", "database is locked",
                                                  "Query refused: 12 writes are still running; try again once one "
                                                  "has ended"));
    }
}

// Each running page statement holds a connection of its own: past the bound, one more is refused at
// once instead of queueing for the pool's threads.
TEST_F(RawSqlTest, APageStatementPastTheBoundIsRefusedAtOnce) {
    std::promise<std::string> first_end;
    // All the threads run the same lambda and each one ends sooner or later, but a promise can be
    // fulfilled only once.
    std::once_flag first;
    const auto long_statement = [&] {
        // With an hour allowed, the first to end can only be the one that was refused.
        auto ended = error_text(run_sql(endless, {}, {.time = std::chrono::hours(1)}));
        std::call_once(first, [&] { first_end.set_value(ended); });
        return ended;
    };
    std::vector<std::future<std::string>> running;
    // The "<=" starts one more than the bound: 13 statements where 12 may run.
    for (std::size_t i = 0; i <= kPageStatementsAtOnce; ++i)
        running.push_back(std::async(std::launch::async, long_statement));
    auto refused = first_end.get_future();
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "none was refused";
    EXPECT_EQ(refused.get(), "Query refused: 12 statements are still running; try again once one has ended");
    interrupt_page_query();
    std::size_t stopped = 0;
    // The refused statement carries another text, so exactly the bound must remain: 12 of the 13
    // were really running when the stop came.
    for (auto& statement : running)
        if (statement.get() == "Query interrupted: the application is stopping") ++stopped;
    EXPECT_EQ(stopped, kPageStatementsAtOnce);
    // After the stop the database is closed and opened again, and the page's statements must then
    // be answered as before.
    close_database();
    ASSERT_TRUE(init_database());
    EXPECT_EQ(dumped("SELECT 1 AS one"), R"([{"one":1}])");
}

TEST_F(RawSqlTest, RepliesAndValuesPastTheSizeLimitAreRefused) {
    // Sizes are under test here, not time: a loaded machine must not end a statement first.
    const SqlLimits one_mebibyte{.time = std::chrono::minutes(1), .reply_bytes = std::size_t{1} << 20};
    const std::string value_too_large = "Query result too large: a text or blob value passes 1 MiB";
    struct Case {
        std::string_view sql;
        std::string error;
    };
    // The limit is 1,048,576 bytes and applies to values made on the way, not just to those
    // returned. The hex text of 600,000 bytes has 1,200,000 characters, and replacing each of
    // 600,000 "x" by "xy" also gives 1,200,000, though both statements would return only a short
    // number.
    const Case cases[] = {
        {"SELECT zeroblob(2000000) AS b", value_too_large},
        {"SELECT length(hex(randomblob(600000))) AS n", value_too_large},
        {"SELECT length(replace(printf('%.*c', 600000, 'x'), 'x', 'xy')) AS n", value_too_large},
    };
    for (const auto& c : cases) {
        auto rows = run_sql(c.sql, {}, one_mebibyte);
        ASSERT_FALSE(rows) << c.sql;
        EXPECT_EQ(rows.error(), c.error) << c.sql;
    }

    // Here each value is tiny and the sum is too large: a row such as {"t":"some text","x":1}
    // takes 23 characters, and a million rows are asked for.
    auto many = run_sql("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 1000000) "
                        "SELECT x, 'some text' AS t FROM c",
                        {}, one_mebibyte);
    ASSERT_FALSE(many);
    EXPECT_THAT(many.error(), ::testing::MatchesRegex("Query result too large: its rows pass 1 MiB at row [0-9]+; "
                                                      "select fewer rows \\(LIMIT and OFFSET\\) or columns"));

    // Counted as the reply carries them: a NUL takes six bytes there ("\u0000"), an invalid byte three.
    for (std::string_view encoded_larger : {"SELECT CAST(zeroblob(200000) AS TEXT) AS t",
                                            "SELECT CAST(replace(hex(zeroblob(400000)), '00', x'ff') AS TEXT) AS t"}) {
        // 200,000 NULs at six bytes and 400,000 invalid bytes at three both make 1,200,000 in the
        // reply, so the first row is already too much although each stored value is well below the
        // limit.
        auto rows = run_sql(encoded_larger, {}, one_mebibyte);
        ASSERT_FALSE(rows) << encoded_larger;
        EXPECT_THAT(rows.error(), ::testing::StartsWith("Query result too large: its rows pass 1 MiB at row 1;"));
    }
    auto nuls = run_sql("SELECT CAST(zeroblob(100000) AS TEXT) AS t", {}, one_mebibyte);
    ASSERT_TRUE(nuls) << nuls.error();
    // 100,000 NULs take 600,000 characters, and the frame [{"t":""}] around them adds the other
    // 10.
    EXPECT_EQ(json(*nuls).dump().size(), 600000u + 10u);

    // Without limits of its own, a call gets the default of 64 MiB, far below the 900,000,000
    // bytes asked for.
    EXPECT_EQ(error_of("SELECT zeroblob(900000000) AS b"), "Query result too large: a text or blob value passes 64 MiB");
    // Half a million bytes is within the limit for a value, and the reply carries only their
    // length.
    auto within = run_sql("SELECT length(zeroblob(500000)) AS n, x'00' AS b", {}, one_mebibyte);
    ASSERT_TRUE(within) << within.error();
    EXPECT_EQ(json(*within).dump(), R"([{"b":"AA==","n":500000}])");
}

// Functions whose engine versions compare a needle at every place of the text, which for a long
// needle runs for minutes within one step that no time limit can stop.
TEST_F(RawSqlTest, TextSearchesTakeLinearTimeAndKeepTheirResults) {
    struct Case {
        std::string_view sql;
        std::string_view expected;
    };
    // The first two needles match 100,000 characters at nearly every place and then fail on the
    // "b"; comparing afresh each time would take about 3 * 10^11 steps. Positions count characters
    // in text but bytes in blobs: 'wö' is found at 7 although é takes two bytes. Numbers are
    // searched as text, so 34 in 12345 is at 3. Replacing goes on after each match, so 'aaa' with
    // 'aa' to 'b' gives "ba".
    const Case cases[] = {
        {"SELECT instr(printf('%.*c', 3000000, 'a'), printf('%.*c', 100000, 'a') || 'b') AS n", R"([{"n":0}])"},
        {"SELECT length(replace(printf('%.*c', 3000000, 'a'), printf('%.*c', 100000, 'a') || 'b', 'x')) AS n",
         R"([{"n":3000000}])"},
        {"SELECT instr('héllo wörld', 'wö') AS a, instr(x'00ff01', x'01') AS b, instr('abc', '') AS c, "
         "instr(NULL, 'a') AS d, instr('abc', 'z') AS e, instr(12345, 34) AS f",
         R"([{"a":7,"b":3,"c":1,"d":null,"e":0,"f":3}])"},
        {"SELECT replace('a.b.c', '.', '--') AS a, replace('abc', '', 'x') AS b, replace('abc', NULL, 'x') AS c, "
         "replace('abc', 'b', NULL) AS d, replace(1.5, '.', ',') AS e, replace('aaa', 'aa', 'b') AS f",
         R"([{"a":"a--b--c","b":"abc","c":null,"d":null,"e":"1,5","f":"ba"}])"},
    };
    for (const auto& c : cases) EXPECT_EQ(dumped(c.sql), c.expected) << c.sql;
}

// Calls that do a long piece of work within one step, or rows of a few long steps each: the
// engine checks the time only now and then between steps, so each must end at the time limit all
// the same, and the connection is free for the next.
TEST_F(RawSqlTest, OneLongStepEndsAtTheTimeLimitToo) {
    // The patterns compare up to 1,000 characters at each of 3,000,000 places, and the trims look
    // through 3,000 "b" before the matching "a" for each of 300,000 characters. In the last case
    // the "+ x" makes the text differ from row to row, so each of the 30 rows has to build its own
    // ten million characters.
    const std::string_view cases[] = {
        "SELECT printf('%.*c', 3000000, 'a') LIKE '%' || printf('%.*c', 1000, 'a') || 'b' AS m",
        "SELECT printf('%.*c', 3000000, 'a') GLOB '*' || printf('%.*c', 1000, 'a') || 'b' AS m",
        "SELECT like('%' || printf('%.*c', 1000, 'a') || 'b', printf('%.*c', 3000000, 'a'), '!') AS m",
        "SELECT length(trim(printf('%.*c', 300000, 'a'), printf('%.*c', 3000, 'b') || 'a')) AS n",
        "SELECT length(rtrim(printf('%.*c', 300000, 'a'), printf('%.*c', 3000, 'b') || 'a')) AS n",
        // Few steps to a row, each of them long.
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 30) "
        "SELECT length(printf('%.*c', 10000000 + x, 'a')) AS n FROM c",
    };
    for (const auto sql : cases) {
        // A statement that ignored the limit until its step was over would return rows, and the
        // assertion below would fail.
        auto rows = run_sql(sql, {}, {.time = std::chrono::milliseconds(100)});
        ASSERT_FALSE(rows) << sql.substr(0, 80);
        EXPECT_EQ(rows.error(), "Query interrupted: it ran longer than 0.1 s") << sql.substr(0, 80);
        EXPECT_TRUE(execute_locked("SELECT 1"));
    }
    // This function is refused by name, whatever the size of its arguments: even these two tiny
    // objects are turned down.
    EXPECT_EQ(error_of("SELECT json_patch('{\"a\":1}', '{\"b\":2}')"),
              "The function json_patch is not allowed: its time grows with the product of its two objects' sizes, in "
              "one step no time limit can end");
}

// The page's searches and formats answer as the engine's own functions do.
TEST_F(RawSqlTest, PatternsTrimsAndFormatsKeepTheirAnswers) {
    struct Case {
        std::string_view sql;
        std::string_view expected;
    };
    // LIKE ignores case for ASCII letters only, so 'abc' matches 'A%' but 'ÀB' does not match
    // 'àb'; GLOB respects case, and an unclosed "[" matches nothing. The second argument of trim
    // is a set of characters, not a word: ltrim('xyaxy', 'yx') leaves "axy". In printf a missing
    // argument counts as empty text or 0, and a negative count for %c repeats as often as its
    // positive value, so -2 gives "qq". A pattern of 50,001 characters is just past the engine's
    // usual bound of 50,000.
    const Case cases[] = {
        {R"(SELECT 'abc' LIKE 'A%' AS a, 'abc' LIKE '_b_' AS b, 'ÀB' LIKE 'àb' AS c, 'a%c' LIKE 'a\%c' ESCAPE '\' AS d, )"
         R"('abc' LIKE 'a\%c' ESCAPE '\' AS e, 'a_c' LIKE 'a__c' AS f, NULL LIKE 'a' AS g, 12 LIKE '1_' AS h, )"
         R"('aXb' LIKE 'a%%%b' AS i, 'é' LIKE '_' AS j, '%' LIKE '%%' ESCAPE '%' AS k, 'ab' LIKE 'a%_' AS l)",
         R"([{"a":1,"b":1,"c":0,"d":1,"e":0,"f":0,"g":null,"h":1,"i":1,"j":1,"k":1,"l":1}])"},
        {"SELECT 'abc' GLOB 'a*' AS a, 'abc' GLOB 'A*' AS b, 'abc' GLOB '?b?' AS c, 'b' GLOB '[a-c]' AS d, "
         "'d' GLOB '[^a-c]' AS e, ']' GLOB '[]]' AS f, '-' GLOB '[a-]' AS g, 'x.c' GLOB '*[.]c' AS h, "
         "'abc' GLOB '*[' AS i, 'é' GLOB '[à-ê]' AS j, 'ab' GLOB '*?*?' AS k, '' GLOB '*' AS l",
         R"([{"a":1,"b":0,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,"i":0,"j":1,"k":1,"l":1}])"},
        {"SELECT trim('xxaxx', 'x') AS a, ltrim('xyaxy', 'yx') AS b, rtrim('xyaxy', 'yx') AS c, "
         "trim('ééaé', 'é') AS d, trim('abc', '') AS e, trim('abc', NULL) AS f, trim(NULL, 'a') AS g, "
         "trim(1200, '0') AS h, trim('aaa', 'a') AS i",
         R"([{"a":"a","b":"axy","c":"xya","d":"a","e":"abc","f":null,"g":null,"h":"12","i":""}])"},
        {"SELECT like('a', 'a', '')", "error: ESCAPE expression must be a single character"},
        {"SELECT like('a', 'a', 'ab')", "error: ESCAPE expression must be a single character"},
        {"SELECT 'a' LIKE printf('%.*c', 50001, 'a')", "error: LIKE or GLOB pattern too complex"},
        {"SELECT printf('%d-%s-%5.2f-%c-%q', 7, 'x', 3.14159, 'élan', 'it''s') AS a, "
         "format('%.3c|%-4d|%,d', 'z', 5, 1234567) AS b, printf('%.*c', 3, 'ab') AS c, printf() AS d, "
         "printf(NULL) AS e, printf('%s|%d') AS f, printf('%5%|%y|%d', 1) AS g, printf('%.*c', -2, 'q') AS h, "
         "printf(12) AS i, quote(printf('%s', x'41')) AS j",
         R"([{"a":"7-x- 3.14-é-it''s","b":"zzz|5   |1,234,567","c":"aaa","d":null,"e":null,"f":"|0","g":"    %|",)"
         R"("h":"qq","i":"12","j":"'A'"}])"},
        // The engine would repeat the character two billion times, one at a time, past the limit.
        {"SELECT length(printf('%.*c', 2000000000, 'a'))",
         "error: Query result too large: a text or blob value passes 64 MiB"},
        {"SELECT length(format('%-+ 5.2147483647c', 'a'))",
         "error: Query result too large: a text or blob value passes 64 MiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(dumped(c.sql), c.expected) << c.sql;
}

// Writes to a database file that was deleted or replaced would answer ok and be gone at the next
// start: every query says what happened instead, until the database is opened again.
TEST_F(RawSqlTest, ADatabaseFileDeletedOrReplacedWhileOpenIsReported) {
    const auto file = *database_file_path();
    const std::string gone = fmt::format("The database file {} was deleted or replaced while the application ran: "
                                         "restart the application to open it again",
                                         file.string());
    // First the path is empty, then another file stands in its place; a check that merely asks
    // whether the path exists would miss the second.
    for (const bool replaced : {false, true}) {
        ASSERT_TRUE(std::filesystem::remove(file));
        // The temporary stream creates an empty file at the path and closes it at the end of the
        // statement.
        if (replaced) std::ofstream(file) << "";
        EXPECT_EQ(error_of("SELECT 1"), gone) << replaced;
        auto write = execute_locked("INSERT INTO projects (id, name, cwd, type, created_at, updated_at) "
                                    "VALUES ('p', 'p', '/p', 'git', 1, 1)");
        ASSERT_FALSE(write) << replaced;
        EXPECT_EQ(write.error(), gone);
        // Closing and opening again makes a new migrated database at the path. The count of 0
        // shows that the refused insert did not reach it, and the next round again has a file to
        // remove.
        close_database();
        ASSERT_TRUE(init_database()) << replaced;
        EXPECT_EQ(dumped("SELECT COUNT(*) AS n FROM projects"), R"([{"n":0}])");
    }
}

// Page statements keep connections of their own between calls: each opening of the database
// starts them afresh, so that they read the file the native side opened last.
TEST_F(RawSqlTest, PageStatementsReadTheDatabaseOpenedLast) {
    sql("INSERT INTO projects (id, name, cwd, type, created_at, updated_at) VALUES ('first', 'p', '/p', 'git', 1, 1)");
    {
        // While this second home stands, init_database opens another file. A page connection kept
        // from before would still see the project 'first' and count 1 instead of 0.
        const TempHome other;
        close_database();
        ASSERT_TRUE(init_database());
        EXPECT_EQ(dumped("SELECT COUNT(*) AS n FROM projects"), R"([{"n":0}])");
        // Closes the second database while its folder still exists, since the home is removed at
        // the end of the block.
        close_database();
    }
    ASSERT_TRUE(init_database());
    EXPECT_EQ(dumped("SELECT id FROM projects"), R"([{"id":"first"}])");
}

// Uses TEST without the fixture, which would have opened a database.
TEST(RawSqlWithoutConnection, EveryQueryFailsAsNotReadOnly) {
    // Another test may have run earlier in the same process, so the state without a connection is
    // set up here and not assumed.
    close_database();
    auto rows = run_sql("SELECT 1", {});
    ASSERT_FALSE(rows);
    // SELECT 1 writes nothing; with no database open, this is the text that every query gets.
    EXPECT_EQ(rows.error(), "Query is not read-only");
}

}  // namespace
}  // namespace sessalink::database
