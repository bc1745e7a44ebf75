#include "database/raw_sql.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database_fixture.h"

namespace sessalink::database {
namespace {

using nlohmann::json;

class RawSqlTest : public testing::DatabaseTest {
protected:
    std::string dumped(std::string_view text, const std::vector<json>& params = {}) {
        auto rows = run_sql(text, params);
        if (!rows) return "error: " + rows.error();
        return json(*rows).dump();
    }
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
        {"CREATE TABLE t (v)", {}, "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(dumped(c.sql, c.params), c.expected) << c.sql;
}

TEST_F(RawSqlTest, WritesCommitOnTheirOwnAndDeleteReturnsNoRows) {
    sql("CREATE TABLE t (v)");
    sql("INSERT INTO t VALUES (?), (?)", {1, 2});
    EXPECT_EQ(dumped("DELETE FROM t WHERE v = ?", {1}), "[]");
    EXPECT_EQ(dumped("SELECT v FROM t"), R"([{"v":2}])");
}

TEST_F(RawSqlTest, ErrorsKeepTheirForms) {
    EXPECT_EQ(error_of("SELECT ? + ?", {1}), "Wrong number of parameters passed to query. Got 1, needed 2");
    EXPECT_EQ(error_of("SELECT ? + ?", {1, 2, 3, 4, 5}), "Wrong number of parameters passed to query. Got 3, needed 2");
    EXPECT_EQ(error_of("SELEC 1"), "near \"SELEC\": syntax error in SELEC 1 at offset 0");
    EXPECT_EQ(error_of("SELECT * FROM missing"), "no such table: missing");
    sql("CREATE TABLE u (v UNIQUE)");
    sql("INSERT INTO u VALUES (1)");
    EXPECT_EQ(error_of("INSERT INTO u VALUES (1) RETURNING v"), "UNIQUE constraint failed: u.v");
}

TEST_F(RawSqlTest, OtherDatabaseFilesAreRefusedAndThePagesOwnSqlKeepsWorking) {
    const std::string refused =
        "Attaching or detaching databases and VACUUM INTO are not allowed: SQL runs on the application database only";
    const auto outside = home_.path() / "outside.db";
    struct Case {
        std::string_view sql;
        std::vector<json> params;
    };
    for (const Case& c : {Case{"ATTACH DATABASE ? AS other", {outside.string()}},
                          Case{"ATTACH ? AS other", {"file:" + outside.string() + "?mode=rwc"}},
                          Case{"VACUUM INTO ?", {outside.string()}}, Case{"DETACH DATABASE temp", {}}}) {
        EXPECT_EQ(error_of(c.sql, c.params), refused) << c.sql;
        EXPECT_FALSE(std::filesystem::exists(outside)) << c.sql;
    }
    EXPECT_EQ(dumped("VACUUM"), "[]");
    EXPECT_EQ(dumped("CREATE TEMP TABLE t (x)"), "[]");
    EXPECT_EQ(dumped("SELECT COUNT(*) AS n FROM agent_sessions"), R"([{"n":0}])");
    EXPECT_EQ(error_of("SELECT * FROM nowhere"), "no such table: nowhere");
}

TEST_F(RawSqlTest, StatementsThatWouldOutliveTheCallOrTheConnectionAreRefused) {
    const std::string transaction =
        "Transaction statements (BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE) are not allowed: each SQL call commits "
        "on its own";
    const std::string tokenizer = "The function fts3_tokenizer is not allowed: it hands out and takes raw memory addresses";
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
        ASSERT_TRUE(rows) << reading << ": " << rows.error();
        EXPECT_FALSE(rows->empty()) << reading;
    }
}

TEST_F(RawSqlTest, APageTransactionCannotSwallowALaterNativeWrite) {
    sql("CREATE TABLE kept (v)");
    EXPECT_FALSE(run_sql("BEGIN", {}));
    ASSERT_TRUE(execute_locked("INSERT INTO kept VALUES (1)"));
    close_database();
    ASSERT_TRUE(init_database());
    EXPECT_EQ(dumped("SELECT COUNT(*) AS n FROM kept"), R"([{"n":1}])");
}

TEST_F(RawSqlTest, AStatementEndsAtItsTimeLimitOrAtTheStopAndTheConnectionGoesOn) {
    constexpr std::string_view endless =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 1000000000000) SELECT COUNT(*) FROM c";
    auto timed_out = run_sql(endless, {}, {.time = std::chrono::milliseconds(100)});
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), "Query interrupted: it ran longer than 0.1 s");
    ASSERT_TRUE(execute_locked("CREATE TABLE after (v)"));
    EXPECT_EQ(dumped("SELECT 1 AS one"), R"([{"one":1}])");

    auto running = std::async(std::launch::async, [&] { return run_sql(endless, {}, {.time = std::chrono::hours(1)}); });
    interrupt_page_query();
    auto stopped = running.get();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Query interrupted: the application is stopping");
    ASSERT_TRUE(execute_locked("INSERT INTO after VALUES (1)"));
}

TEST_F(RawSqlTest, RepliesAndValuesPastTheSizeLimitAreRefused) {
    const SqlLimits one_mebibyte{.reply_bytes = std::size_t{1} << 20};
    const std::string value_too_large = "Query result too large: a text or blob value passes 1 MiB";
    struct Case {
        std::string_view sql;
        std::string error;
    };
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

    auto many = run_sql("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 1000000) "
                        "SELECT x, 'some text' AS t FROM c",
                        {}, one_mebibyte);
    ASSERT_FALSE(many);
    EXPECT_THAT(many.error(), ::testing::MatchesRegex("Query result too large: its rows pass 1 MiB at row [0-9]+; "
                                                      "select fewer rows \\(LIMIT and OFFSET\\) or columns"));

    EXPECT_EQ(error_of("SELECT zeroblob(900000000) AS b"), "Query result too large: a text or blob value passes 64 MiB");
    auto within = run_sql("SELECT length(zeroblob(500000)) AS n, x'00' AS b", {}, one_mebibyte);
    ASSERT_TRUE(within) << within.error();
    EXPECT_EQ(json(*within).dump(), R"([{"b":"AA==","n":500000}])");
}

TEST(RawSqlWithoutConnection, EveryQueryFailsAsNotReadOnly) {
    close_database();
    auto rows = run_sql("SELECT 1", {});
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "Query is not read-only");
}

}  // namespace
}  // namespace sessalink::database
