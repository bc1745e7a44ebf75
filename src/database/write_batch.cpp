#include "database/write_batch.h"

#include <sqlite3.h>

#include "database/connection.h"

namespace sessalink::database {

WriteBatch WriteBatch::begin() {
    auto lock = lock_connection();
    if (!lock || !sqlite3_get_autocommit(lock->connection().handle())) return WriteBatch(false);
    // A batch that cannot begin leaves every write to commit on its own.
    return WriteBatch(lock->connection().execute_script("BEGIN DEFERRED").has_value());
}

WriteBatch::~WriteBatch() {
    if (!open_) return;
    auto lock = lock_connection();
    if (lock && !sqlite3_get_autocommit(lock->connection().handle())) (void)lock->connection().execute_script("ROLLBACK");
}

Status WriteBatch::commit() {
    if (!open_) return {};
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    auto committed = lock->connection().execute_script("COMMIT");
    if (committed) open_ = false;
    return committed;
}

}  // namespace sessalink::database
