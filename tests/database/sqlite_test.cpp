#include "database/sqlite.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace sessalink::database {
namespace {

int64_t count_rows(Connection& connection) {
    auto row = query_first_row(connection, "SELECT COUNT(*) FROM t");
    return row ? row->raw_integer(0) : -1;
}

TEST(Connections, RegisterNoTokenizerFromAnAddressInSql) {
    auto connection = Connection::open(":memory:");
    ASSERT_TRUE(connection) << connection.error();
    EXPECT_FALSE(query_first_row(*connection, "SELECT fts3_tokenizer('hostile', x'4141414141414141')"));
}

TEST(ReusedStatements, AKeptStatementRunsAgainAfterAFailureASchemaChangeAndARollback) {
    auto connection = Connection::open(":memory:");
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(connection->execute_script("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT NOT NULL)"));
    constexpr std::string_view insert = "INSERT INTO t (a, b) VALUES (?, ?)";

    EXPECT_TRUE(execute(*connection, insert, 1, "x"));
    auto duplicate = execute(*connection, insert, 1, "y");
    ASSERT_FALSE(duplicate);
    EXPECT_NE(duplicate.error().find("UNIQUE constraint failed"), std::string::npos) << duplicate.error();
    EXPECT_TRUE(execute(*connection, insert, 2, "z"));

    // The values of the last run are not kept: a missing one is NULL, which the column refuses.
    auto unbound = execute(*connection, insert, 3);
    ASSERT_FALSE(unbound);
    EXPECT_NE(unbound.error().find("NOT NULL constraint failed"), std::string::npos) << unbound.error();

    ASSERT_TRUE(connection->execute_script("ALTER TABLE t ADD COLUMN c TEXT"));
    EXPECT_TRUE(execute(*connection, insert, 3, "w"));
    {
        auto outer = Transaction::begin(*connection);
        ASSERT_TRUE(outer);
        auto inner = Transaction::begin(*connection);
        ASSERT_TRUE(inner);
        EXPECT_TRUE(execute(*connection, insert, 4, "v"));
    }
    EXPECT_EQ(count_rows(*connection), 3);
    {
        auto transaction = Transaction::begin(*connection);
        ASSERT_TRUE(transaction);
        EXPECT_TRUE(execute(*connection, insert, 4, "v"));
        EXPECT_TRUE(transaction->commit());
    }
    EXPECT_EQ(count_rows(*connection), 4);

    // Past the number of kept statements every statement still runs.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(execute(*connection, fmt::format("UPDATE t SET c = '{}'", i)));
    auto last = query_first_row(*connection, "SELECT c FROM t WHERE a = 1");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->raw_text(0), "99");
}

}  // namespace
}  // namespace sessalink::database
