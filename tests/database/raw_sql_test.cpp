#include "database/raw_sql.h"

#include <gtest/gtest.h>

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
        {"SELECT CAST(x'61ff62' AS TEXT) AS t", {}, "[{\"t\":\"a\xEF\xBF\xBD" "b\"}]"},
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
                          Case{"VACUUM INTO ?", {outside.string()}},
                          Case{"DETACH DATABASE temp", {}}}) {
        EXPECT_EQ(error_of(c.sql, c.params), refused) << c.sql;
        EXPECT_FALSE(std::filesystem::exists(outside)) << c.sql;
    }
    EXPECT_EQ(dumped("VACUUM"), "[]");
    EXPECT_EQ(dumped("CREATE TEMP TABLE t (x)"), "[]");
    EXPECT_EQ(dumped("SELECT COUNT(*) AS n FROM agent_sessions"), R"([{"n":0}])");
    EXPECT_EQ(error_of("SELECT * FROM nowhere"), "no such table: nowhere");
}

TEST(RawSqlWithoutConnection, EveryQueryFailsAsNotReadOnly) {
    close_database();
    auto rows = run_sql("SELECT 1", {});
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "Query is not read-only");
}

}  // namespace
}  // namespace sessalink::database
