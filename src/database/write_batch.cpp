/*
 * Wraps several saves in one immediate transaction under the connection lock and gathers their
 * events until the commit.
 */
#include "database/write_batch.h"

#include <sqlite3.h>

namespace sessalink::database {

WriteBatch::WriteBatch() {
    auto lock = lock_connection();
    // Autocommit is off inside an open transaction, and SQLite cannot nest BEGIN.
    if (!lock || !sqlite3_get_autocommit(lock->connection().handle())) return;
    auto transaction = Transaction::begin(lock->connection(), TransactionMode::immediate);
    if (!transaction) return;
    lock_.emplace(std::move(*lock));
    transaction_.emplace(std::move(*transaction));
    scope_.emplace(*lock_, held_);
}

WriteBatch::~WriteBatch() { end(); }

void WriteBatch::end() {
    // The rollback of an uncommitted batch still holds the lock.
    transaction_.reset();
    scope_.reset();
    lock_.reset();
}

Status WriteBatch::commit() {
    if (!transaction_) return {};
    if (auto committed = transaction_->commit(); !committed) return committed;
    end();
    // Sent after end() has released the lock, so other queries need not wait for it.
    emit_held_events(held_);
    held_.clear();
    return {};
}

}  // namespace sessalink::database
