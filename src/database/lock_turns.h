#pragma once

#include <chrono>

struct sqlite3;

namespace sessalink::database {

// Who waits for the write lock that another connection holds. A native write that has waited a
// while goes before every page write that waits too or starts meanwhile: the page may run many
// writes at once, and each would otherwise have its chance at the lock when the holder lets go.
enum class LockTurn { native, page };

// In place of the connection's busy timeout: a wait of the same length and steps that keeps the
// turn.
void wait_for_locks_as(sqlite3* db, LockTurn turn);

// Called after every step of a statement: a native wait on this thread has ended.
void lock_wait_ended();

// When this thread last stopped waiting for the lock as a page connection (the distant past when
// it never waited): a page write holds the lock from then on.
std::chrono::steady_clock::time_point lock_wait_ended_at();

// Waits while a native write that has waited a while waits for the lock; false when `deadline`
// came first.
bool wait_while_native_writes_wait(std::chrono::steady_clock::time_point deadline);

}  // namespace sessalink::database
