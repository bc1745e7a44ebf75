/*
 * Exercises the SQLite wrapper itself on small tables: statements that are kept and run again, and
 * transactions in their three modes. A transaction that goes out of scope without a commit rolls
 * back, so the tests use inner blocks to end it and count the rows afterwards. The lock test needs
 * two connections to one file, since separate ":memory:" databases would share nothing.
 */
#include "database/sqlite.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/temp_home.h"

namespace sessalink::database {
namespace {

// A failed query gives -1, which can't be mistaken for a real count.
int64_t count_rows(Connection& connection) {
    auto row = query_first_row(connection, "SELECT COUNT(*) FROM t");
    return row ? row->raw_integer(0) : -1;
}

TEST(Connections, RegisterNoTokenizerFromAnAddressInSql) {
    auto connection = Connection::open(":memory:");
    ASSERT_TRUE(connection) << connection.error();
    // With two arguments this SQLite function takes a raw pointer packed in a blob, so the query
    // has to fail.
    EXPECT_FALSE(query_first_row(*connection, "SELECT fts3_tokenizer('hostile', x'4141414141414141')"));
}

TEST(ReusedStatements, AKeptStatementRunsAgainAfterAFailureASchemaChangeAndARollback) {
    auto connection = Connection::open(":memory:");
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(connection->execute_script("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT NOT NULL)"));
    // The same text is used for each run, so that a statement kept from an earlier run can be
    // found again.
    constexpr std::string_view insert = "INSERT INTO t (a, b) VALUES (?, ?)";

    EXPECT_TRUE(execute(*connection, insert, 1, "x"));
    // The failed run must leave the kept statement ready for use, which the insert of key 2 then
    // shows.
    auto duplicate = execute(*connection, insert, 1, "y");
    ASSERT_FALSE(duplicate);
    EXPECT_NE(duplicate.error().find("UNIQUE constraint failed"), std::string::npos) << duplicate.error();
    EXPECT_TRUE(execute(*connection, insert, 2, "z"));

    // The values of the last run are not kept: a missing one is NULL, which the column refuses.
    auto unbound = execute(*connection, insert, 3);
    ASSERT_FALSE(unbound);
    EXPECT_NE(unbound.error().find("NOT NULL constraint failed"), std::string::npos) << unbound.error();

    ASSERT_TRUE(connection->execute_script("ALTER TABLE t ADD COLUMN c TEXT"));
    // The statement was prepared before the table gained a column and has to work with the new
    // schema.
    EXPECT_TRUE(execute(*connection, insert, 3, "w"));
    {
        // Neither transaction is committed. The inner one ends first, then the outer, and row 4 is
        // gone: keys 1, 2 and 3 remain.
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
        // Key 4 is free again only because the rollback removed it.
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

// Whether another connection could take the write lock now; it gives the lock back at once.
bool another_writer_gets_in(Connection& other) {
    if (!other.execute_script("BEGIN IMMEDIATE")) return false;
    return other.execute_script("ROLLBACK").has_value();
}

TEST(Transactions, EachModeRollsBackUnlessCommittedAndOnlyAnImmediateOneShutsOutAnotherWriter) {
    // Declared before the connections, so it is destroyed after them and the files are closed by
    // then.
    const TempDir folder;
    auto connection = Connection::open(folder.path() / "t.db");
    auto other = Connection::open(folder.path() / "t.db");
    ASSERT_TRUE(connection && other);
    ASSERT_TRUE(connection->execute_script("CREATE TABLE t (a INTEGER)"));
    // With no waiting time, a held lock makes the other connection fail at once.
    ASSERT_TRUE(other->execute_script("PRAGMA busy_timeout = 0"));

    struct Case {
        TransactionMode mode;
        bool writer_gets_in;
    };
    // A savepoint opened outside a transaction behaves like a deferred one in SQLite: it takes no
    // write lock before its first write.
    for (const auto& [mode, writer_gets_in] :
         {Case{TransactionMode::deferred, true}, Case{TransactionMode::immediate, false},
          Case{TransactionMode::savepoint, true}}) {
        SCOPED_TRACE(static_cast<int>(mode));
        for (const bool commit : {false, true}) {
            const int64_t before = count_rows(*connection);
            {
                auto transaction = Transaction::begin(*connection, mode);
                ASSERT_TRUE(transaction) << transaction.error();
                // A read first: a deferred transaction that only read leaves writers their way.
                EXPECT_EQ(count_rows(*connection), before);
                // Has to come before the insert, which takes the write lock in whichever mode the
                // transaction began.
                EXPECT_EQ(another_writer_gets_in(*other), writer_gets_in);
                EXPECT_TRUE(execute(*connection, "INSERT INTO t (a) VALUES (1)"));
                if (commit) {
                    EXPECT_TRUE(transaction->commit());
                }
            }
            EXPECT_EQ(count_rows(*connection), before + (commit ? 1 : 0));
        }
    }
}

}  // namespace
}  // namespace sessalink::database
