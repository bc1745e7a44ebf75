#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "database/sqlite.h"
#include "platform/embedded.h"

namespace sessalink {
namespace embedded {
std::span<const EmbeddedFile> schema_migrations_files();
}  // namespace embedded

namespace database {

// One schema upgrade; there are no downgrade scripts.
struct SchemaMigration {
    int64_t version = 0;
    std::string_view description;
    std::string_view sql;
};

// The embedded migrations ("NNN_description.sql") in ascending version order.
std::vector<SchemaMigration> schema_migrations();

// Brings the database to the newest version of `migrations`, each migration in its own
// transaction; refuses a database whose record disagrees with the list.
Status apply_migrations(Connection& connection, std::span<const SchemaMigration> migrations);

}  // namespace database
}  // namespace sessalink
