/*
 * Tests the schema migrations at two levels. One group opens the application's database through
 * the normal start and checks the resulting tables, the migration history and the reports of a
 * damaged history. The other runs chosen prefixes of the migration list on a separate file, which
 * allows data to be inserted at an old version and followed through later upgrades. Both rely on
 * the schema_history table, which records every applied version with its checksum.
 */
#include "database/migrations.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "database/connection.h"
#include "database/raw_sql.h"
#include "database_fixture.h"

namespace sessalink::database {
namespace {

using testing::DatabaseTest;

class SchemaTest : public DatabaseTest {};

TEST_F(SchemaTest, FreshFileReachesTheNewestSchemaInTheAppDataFolder) {
    auto file = database_file_path();
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, home_.path() / ".local/share/com.sessalink.desktop/sessalink.db");
    EXPECT_TRUE(std::filesystem::exists(*file));

    const std::pair<const char*, int> tables[] = {
        {"agent_sessions", 33}, {"session_metrics", 63}, {"projects", 7}, {"session_assessments", 9}};
    for (auto [table, columns] : tables) {
        auto rows = sql("SELECT COUNT(*) AS n FROM pragma_table_info(?)", {table});
        EXPECT_EQ(rows.at(0)["n"], columns) << table;
    }
    auto last = sql("SELECT name FROM pragma_table_info('session_metrics') ORDER BY cid DESC LIMIT 1");
    EXPECT_EQ(last.at(0)["name"], "context_length");

    // Indexes that SQLite creates by itself for PRIMARY KEY and UNIQUE constraints have no SQL
    // text, so this counts only those made by CREATE INDEX.
    auto indexes = sql("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    EXPECT_EQ(indexes.at(0)["n"], 20);
    auto history = sql("SELECT COUNT(*) AS n, MIN(version) AS lo, MAX(version) AS hi FROM schema_history "
                       "WHERE success AND execution_time >= 0");
    // The query counts only successful entries, so 20 rows from 1 to 20 also mean that no
    // migration was recorded as failed.
    EXPECT_EQ(history.at(0), (nlohmann::json{{"n", 20}, {"lo", 1}, {"hi", 20}}));
}

TEST_F(SchemaTest, SecondStartAppliesNothing) {
    auto before = sql("SELECT version, installed_on, execution_time FROM schema_history ORDER BY version");
    close_database();
    ASSERT_TRUE(init_database());
    // Running a migration again would change its time stamp or duration, so equal rows show that
    // the second start left the history alone.
    EXPECT_EQ(sql("SELECT version, installed_on, execution_time FROM schema_history ORDER BY version"), before);
}

TEST_F(SchemaTest, AssessmentDefaultsToWholeSecondsAndCascadesOnlyWithForeignKeys) {
    sql("INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, "
        "created_at, uploaded_at) VALUES ('r1', 'codex', 'p', 's1', 'f', '/f', 1, 1, 1)");
    sql("INSERT INTO session_assessments (id, session_id, provider, responses, completed_at) "
        "VALUES ('a1', 's1', 'codex', '{}', 5)");
    // The default has millisecond scale but whole-second precision, so the remainder after
    // dividing by 1000 is 0.
    auto created = sql("SELECT created_at % 1000 AS rest, created_at > 0 AS positive FROM session_assessments");
    EXPECT_EQ(created.at(0), (nlohmann::json{{"rest", 0}, {"positive", 1}}));

    sql("DELETE FROM agent_sessions WHERE id = 'r1'");
    // Foreign keys aren't enforced on the connection behind this delete, so the assessment stays
    // without its session.
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM session_assessments").at(0)["n"], 1);

    // A setting of the connection: these statements run on the one that turns it on.
    ASSERT_TRUE(execute_locked("PRAGMA foreign_keys = ON"));
    ASSERT_TRUE(execute_locked("INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, "
                               "file_path, file_size, created_at, uploaded_at) "
                               "VALUES ('r2', 'codex', 'p', 's2', 'f', '/f', 1, 1, 1)"));
    ASSERT_TRUE(execute_locked("INSERT INTO session_assessments (id, session_id, provider, responses, completed_at) "
                               "VALUES ('a2', 's2', 'codex', '{}', 5)"));
    // With enforcement on, an assessment for an unknown session is refused.
    EXPECT_FALSE(execute_locked("INSERT INTO session_assessments (id, session_id, provider, responses, completed_at) "
                                "VALUES ('a3', 'nobody', 'codex', '{}', 5)"));
    ASSERT_TRUE(execute_locked("DELETE FROM agent_sessions WHERE id = 'r2'"));
    // The delete took a2 along. a1 remains although its session is gone, because turning
    // enforcement on doesn't check rows that already exist.
    EXPECT_EQ(sql("SELECT group_concat(id) AS ids FROM session_assessments").at(0)["ids"], "a1");
}

// A history damaged from outside stops the open with a message that names the history, and every
// query then says why the database is not open.
TEST_F(SchemaTest, ADamagedHistoryIsReportedAsSuchByTheOpenAndEveryQuery) {
    struct Case {
        std::string_view damage;
        std::string error;
    };
    // The cases are an emptied history, a gap at version 5 below the recorded 20, and a changed
    // checksum.
    const Case cases[] = {
        {"DELETE FROM schema_history",
         "the migration history (schema_history) is damaged: it records no migration, yet the database has tables"},
        {"DELETE FROM schema_history WHERE version = 5",
         "the migration history (schema_history) is damaged: migration 5 is not recorded, yet migration 20 is"},
        {"UPDATE schema_history SET checksum = x'00' WHERE version = 1",
         "migration 1 was previously applied but has been modified"},
    };
    for (const auto& c : cases) {
        close_database();
        const auto file = database_file_path();
        // Each case starts from a new file, so the damage of the case before can't affect its
        // message.
        std::filesystem::remove(*file);
        ASSERT_TRUE(init_database());
        close_database();
        {
            // The damage goes through a connection of its own, which the inner scope closes before
            // the application opens the file again.
            auto connection = Connection::open(*file);
            ASSERT_TRUE(connection && connection->execute_script(c.damage)) << c.damage;
        }
        auto opened = init_database();
        ASSERT_FALSE(opened) << c.damage;
        EXPECT_EQ(opened.error(), c.error);
        auto query = run_sql("SELECT 1", {});
        ASSERT_FALSE(query) << c.damage;
        // The query repeats the reason from the failed open behind a prefix, so a caller that
        // missed the first error still learns it.
        EXPECT_EQ(query.error(), "Failed to initialize database: " + c.error);
    }
}

// The first migrations of the list, which bring a file to an older schema version. The count must
// not exceed the length of the list, since resize would then append empty migrations.
std::vector<SchemaMigration> first(size_t count) {
    auto all = schema_migrations();
    all.resize(count);
    return all;
}

class MigrationRunnerTest : public ::testing::Test {
protected:
    // Works on a file in the test's own folder through a plain connection, so no migration runs
    // until the test asks for it.
    Connection open() {
        auto connection = Connection::open(dir_.path() / "test.db");
        EXPECT_TRUE(connection);
        return std::move(*connection);
    }
    TempDir dir_;
};

TEST_F(MigrationRunnerTest, ListHoldsTwentyOrderedUpgrades) {
    auto migrations = schema_migrations();
    ASSERT_EQ(migrations.size(), 20u);
    // Versions count from 1 without gaps, so index 4 holds version 5.
    for (size_t i = 0; i < migrations.size(); ++i) EXPECT_EQ(migrations[i].version, static_cast<int64_t>(i + 1));
    EXPECT_EQ(migrations[0].description, "create_agent_sessions");
    EXPECT_EQ(migrations[19].description, "remove_peak_context_tokens");
}

TEST_F(MigrationRunnerTest, EditedScriptIsRefusedWithItsChecksumError) {
    auto connection = open();
    auto migrations = first(3);
    ASSERT_TRUE(apply_migrations(connection, migrations));

    // The edited text is a local that outlives both lists, so their sql members can refer to it.
    const std::string edited = std::string(migrations[1].sql) + "\n-- edited";
    migrations[1].sql = edited;
    auto all = schema_migrations();
    all[1].sql = edited;
    auto refused = apply_migrations(connection, all);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "migration 2 was previously applied but has been modified");
    auto applied = connection.prepare("SELECT MAX(version) FROM schema_history");
    ASSERT_TRUE(applied && *applied->step());
    // Versions 4 to 20 were pending too. The maximum of 3 shows that the mismatch in version 2
    // stopped the run before any of them was applied.
    EXPECT_EQ(applied->raw_integer(0), 3);
}

TEST_F(MigrationRunnerTest, FailedMigrationRollsBackAndKeepsTheOnesBefore) {
    auto connection = open();
    ASSERT_TRUE(apply_migrations(connection, first(2)));
    // The column already exists as if the bookkeeping had been lost for version 3.
    ASSERT_TRUE(connection.execute_script("ALTER TABLE agent_sessions ADD COLUMN cwd TEXT"));
    auto failed = apply_migrations(connection, schema_migrations());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("duplicate column name: cwd"), std::string::npos) << failed.error();
    auto applied = connection.prepare("SELECT MAX(version), COUNT(*) FROM schema_history");
    ASSERT_TRUE(applied && *applied->step());
    // Version 2 is still the newest entry, and the missing index below shows that nothing of the
    // failed script was left behind.
    EXPECT_EQ(applied->raw_integer(0), 2);
    auto index = connection.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'agent_sessions_cwd_idx'");
    ASSERT_TRUE(index && *index->step());
    EXPECT_EQ(index->raw_integer(0), 0);
}

TEST_F(MigrationRunnerTest, RecordedVersionMissingFromTheListIsRefused) {
    auto connection = open();
    ASSERT_TRUE(apply_migrations(connection, first(4)));
    // The file records version 4 but this list ends at 3, as when an older program opens a newer
    // database.
    auto refused = apply_migrations(connection, first(3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "migration 4 was previously applied but is missing in the resolved migrations");
}

TEST_F(MigrationRunnerTest, DuplicatesKeepTheGreatestIdAndCopiedValuesSurvive) {
    auto connection = open();
    // Version 4 still accepts two rows with the same session id, so the duplicates have to go in
    // before the later upgrades run.
    ASSERT_TRUE(apply_migrations(connection, first(4)));
    ASSERT_TRUE(connection.execute_script(
        "INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, "
        "created_at, uploaded_at) VALUES ('b-older-id', 'codex', 'p', 'dup', 'f', '/f', 1, 900, 1), "
        "('a-newer-row', 'codex', 'p', 'dup', 'f', '/f', 1, 100, 1)"));
    // The run pauses at 11 and again at 17 because the old columns filled here, improvement_tips
    // and peak_context_tokens, exist at those versions and the final schema reads their values
    // under other names.
    ASSERT_TRUE(apply_migrations(connection, first(11)));
    ASSERT_TRUE(connection.execute_script(
        "INSERT INTO session_metrics (id, session_id, provider, timestamp, created_at, improvement_tips) "
        "VALUES ('m1', 's', 'codex', 1, 1, 'tip'), ('m2', 't', 'codex', 1, 1, NULL)"));
    ASSERT_TRUE(apply_migrations(connection, first(17)));
    ASSERT_TRUE(connection.execute_script("UPDATE session_metrics SET peak_context_tokens = 4242 WHERE id = 'm1'"));
    ASSERT_TRUE(apply_migrations(connection, schema_migrations()));

    auto kept = connection.prepare("SELECT group_concat(id) FROM agent_sessions");
    ASSERT_TRUE(kept && *kept->step());
    // Ids compare as text, so the one starting with "b" beats the one starting with "a", even
    // though it was inserted first.
    EXPECT_EQ(kept->raw_text(0), "b-older-id");
    auto again = connection.execute_script(
        "INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, "
        "created_at, uploaded_at) VALUES ('c', 'codex', 'p', 'dup', 'f', '/f', 1, 1, 1)");
    // Once the duplicates are gone, a further row with the same session id is refused by the
    // database itself.
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("UNIQUE constraint"), std::string::npos);

    auto copied = connection.prepare("SELECT quality_improvement_tips, context_length FROM session_metrics ORDER BY id");
    ASSERT_TRUE(copied && *copied->step());
    EXPECT_EQ(copied->raw_text(0), "tip");
    EXPECT_EQ(copied->raw_integer(1), 4242);
    // The second row is m2, which had neither value. Its columns must still be NULL, and checking
    // the storage class tells that apart from an empty text or a zero.
    ASSERT_TRUE(*copied->step());
    EXPECT_EQ(copied->storage_class(0), StorageClass::Null);
    EXPECT_EQ(copied->storage_class(1), StorageClass::Null);
}

}  // namespace
}  // namespace sessalink::database
