/*
 * Brings a database up to a list of schema upgrades and refuses one whose record disagrees with
 * that list. The schema_history table holds a row for each applied version with a SHA-256 of its
 * script; it is read once into a map, checked against the list, and then used to skip what is
 * already done. The checks run before any script, so a refused database gets no upgrade. Each
 * pending script commits together with its history row, which lets a later run resume after the
 * last success.
 */
#include "database/migrations.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <string>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace sessalink::database {

namespace {

// The main. prefix matters: SQLite looks up an unqualified name in the temporary schema first, so
// a temporary table of this name would be used instead.
constexpr std::string_view kCreateHistory = R"sql(
CREATE TABLE IF NOT EXISTS main.schema_history (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
))sql";

struct AppliedMigration {
    bool success = false;
    std::string checksum;
};

// Returns the 32 raw digest bytes, not hex. They may include zero bytes, so the string is built
// with an explicit length.
std::string checksum_of(std::string_view script) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr);
    return {reinterpret_cast<const char*>(digest), length};
}

Result<std::map<int64_t, AppliedMigration>> applied_migrations(Connection& connection) {
    auto statement = connection.prepare("SELECT version, success, checksum FROM main.schema_history ORDER BY version");
    if (!statement) return std::unexpected(statement.error());
    std::map<int64_t, AppliedMigration> applied;
    for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return applied;
        applied[statement->raw_integer(0)] = {statement->raw_integer(1) != 0, std::string(statement->raw_blob(2))};
    }
}

// Leaves out schema_history, which apply_migrations has just created, and SQLite's own sqlite_
// tables. The underscore is escaped because LIKE otherwise takes it for any one character.
Result<bool> has_application_tables(Connection& connection) {
    auto row = query_first_row(connection,
                               "SELECT COUNT(*) FROM main.sqlite_master WHERE type = 'table' AND name <> 'schema_history' "
                               "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    if (!row) return std::unexpected(row.error());
    return row->raw_integer(0) > 0;
}

// A history that lost rows would have the runner apply migrations again over tables that already
// have them, failing with a message about a column or table that says nothing of the cause.
Status check_history_is_whole(Connection& connection, const std::map<int64_t, AppliedMigration>& applied,
                              std::span<const SchemaMigration> migrations) {
    // An empty history is fine only in a database without tables, which is a fresh one.
    if (applied.empty()) {
        auto has_tables = has_application_tables(connection);
        if (!has_tables) return std::unexpected(has_tables.error());
        if (*has_tables)
            return fail("the migration history (schema_history) is damaged: it records no migration, yet the "
                        "database has tables");
        return {};
    }
    const int64_t newest = applied.rbegin()->first;
    for (const auto& migration : migrations) {
        // Gaps count only below the newest recorded version. With 1 and 3 recorded and a list of 1
        // to 4, version 2 is damage, while 4 is merely pending.
        if (migration.version < newest && !applied.contains(migration.version))
            return fail(fmt::format("the migration history (schema_history) is damaged: migration {} is not recorded, "
                                    "yet migration {} is",
                                    migration.version, newest));
    }
    return {};
}

Status check_history(const std::map<int64_t, AppliedMigration>& applied, std::span<const SchemaMigration> migrations) {
    for (const auto& [version, record] : applied) {
        if (!record.success) {
            return fail(fmt::format("migration {} is partially applied; try repairing the database", version));
        }
        // A recorded version outside the list means the schema has changes these migrations know
        // nothing of.
        const bool known = std::ranges::any_of(migrations, [&](const auto& m) { return m.version == version; });
        if (!known) {
            return fail(
                fmt::format("migration {} was previously applied but is missing in the resolved migrations", version));
        }
    }
    for (const auto& migration : migrations) {
        auto found = applied.find(migration.version);
        // The hash covers every byte, so even an edited comment or space in an applied script is
        // refused. Pending scripts can still change freely.
        if (found != applied.end() && found->second.checksum != checksum_of(migration.sql)) {
            return fail(fmt::format("migration {} was previously applied but has been modified", migration.version));
        }
    }
    return {};
}

// The script runs inside this transaction, so it must not contain its own BEGIN or COMMIT: SQLite
// rejects a nested BEGIN, and a COMMIT would part the script from its history row.
Status apply_one(Connection& connection, const SchemaMigration& migration) {
    const auto started = std::chrono::steady_clock::now();
    auto transaction = Transaction::begin(connection);
    if (!transaction) return std::unexpected(transaction.error());
    if (auto ran = connection.execute_script(migration.sql); !ran) return ran;
    const std::string checksum = checksum_of(migration.sql);
    auto statement = connection.prepare(
        "INSERT INTO main.schema_history (version, description, success, checksum, execution_time) "
        "VALUES (?, ?, TRUE, ?, -1)");
    if (!statement) return std::unexpected(statement.error());
    statement->bind_all(migration.version, migration.description);
    statement->bind_blob(3, checksum);
    if (auto inserted = statement->run(); !inserted) return inserted;
    if (auto committed = transaction->commit(); !committed) return committed;

    // Measured after the commit so that the commit's time counts too; until the update the row
    // holds -1. The value is in nanoseconds.
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    auto timed = execute(connection, "UPDATE main.schema_history SET execution_time = ? WHERE version = ?",
                         static_cast<int64_t>(elapsed.count()), migration.version);
    if (!timed) return std::unexpected(timed.error());
    return {};
}

}  // namespace

std::vector<SchemaMigration> schema_migrations() {
    std::vector<SchemaMigration> migrations;
    for (const auto& file : embedded::schema_migrations_files()) {
        std::string_view name = file.path;
        const auto separator = name.find('_');
        int64_t version = 0;
        // For "007_add_index.sql" this gives version 7 and description "add_index". The
        // description and script are views into the embedded files, not copies.
        std::from_chars(name.data(), name.data() + separator, version);
        std::string_view description = name.substr(separator + 1);
        if (description.ends_with(".sql")) description.remove_suffix(4);
        migrations.push_back({version, description, file.data});
    }
    // Sorts by number, since by name "10_" would come before "9_".
    std::ranges::sort(migrations, {}, &SchemaMigration::version);
    return migrations;
}

Status apply_migrations(Connection& connection, std::span<const SchemaMigration> migrations) {
    // Must come first: reading the history of a new database would fail without the table.
    if (auto created = connection.execute_script(kCreateHistory); !created) return created;
    auto applied = applied_migrations(connection);
    if (!applied) return std::unexpected(applied.error());
    if (auto checked = check_history(*applied, migrations); !checked) return checked;
    if (auto whole = check_history_is_whole(connection, *applied, migrations); !whole) return whole;
    // Runs in the order given, without sorting, and stops at the first failure; migrations
    // committed before it stay applied.
    for (const auto& migration : migrations) {
        if (applied->contains(migration.version)) continue;
        if (auto done = apply_one(connection, migration); !done) return done;
    }
    return {};
}

}  // namespace sessalink::database
