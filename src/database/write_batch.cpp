#include "database/write_batch.h"

#include <sqlite3.h>

namespace sessalink::database {

WriteBatch::WriteBatch() {
    auto lock = lock_connection();
    if (!lock || !sqlite3_get_autocommit(lock->connection().handle())) return;
    if (!lock->connection().execute_script("BEGIN IMMEDIATE")) return;
    lock_.emplace(std::move(*lock));
    scope_.emplace(*lock_, held_);
}

WriteBatch::~WriteBatch() {
    if (lock_ && !sqlite3_get_autocommit(lock_->connection().handle()))
        (void)lock_->connection().execute_script("ROLLBACK");
    end();
}

void WriteBatch::end() {
    scope_.reset();
    lock_.reset();
}

Status WriteBatch::commit() {
    if (!lock_) return {};
    if (auto committed = lock_->connection().execute_script("COMMIT"); !committed) return committed;
    end();
    emit_held_events(held_);
    held_.clear();
    return {};
}

}  // namespace sessalink::database
