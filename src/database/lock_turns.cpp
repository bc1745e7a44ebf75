#include "database/lock_turns.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

namespace sessalink::database {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kLockWait{5000};
// The engine's own steps between tries; a waiting native write tries at least every 100 ms.
constexpr std::array<int, 12> kTryAfterMs{1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
constexpr milliseconds kPageYieldStep{5};
// A native write that waited this long goes before every page write: the one page write that may
// hold the lock then ends (kLongestPageWrite in raw_sql.cpp) well before the native wait does. A
// shorter wait leaves the page writes their chance as it comes.
constexpr milliseconds kNativeTurnAfter{500};

// When the native connection's wait for the lock began, 0 while it waits for none: it is one
// connection, used by one thread at a time.
std::atomic<Clock::rep> native_wait_began{0};
thread_local bool native_wait_on_this_thread = false;
thread_local Clock::time_point wait_began;
thread_local Clock::time_point page_wait_ended;

LockTurn native_turn = LockTurn::native;
LockTurn page_turn = LockTurn::page;

bool native_turn_due() {
    const Clock::rep began = native_wait_began;
    return began != 0 && Clock::now() - Clock::time_point(Clock::duration(began)) >= kNativeTurnAfter;
}

milliseconds next_step(int tries) {
    return milliseconds(kTryAfterMs[static_cast<std::size_t>(std::min<int>(tries, kTryAfterMs.size() - 1))]);
}

// Sleeps until the next try; false once the wait has lasted its full length.
bool step_waited(int tries) {
    if (tries == 0) wait_began = Clock::now();
    const auto left = wait_began + kLockWait - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(next_step(tries), left));
    return true;
}

int wait_for_lock(void* context, int tries) {
    const LockTurn turn = *static_cast<LockTurn*>(context);
    if (turn == LockTurn::native && !native_wait_on_this_thread) {
        native_wait_on_this_thread = true;
        native_wait_began = Clock::now().time_since_epoch().count();
    }
    if (!step_waited(tries)) {
        lock_wait_ended();
        return 0;
    }
    // A page write tries again only once no native write waits.
    while (turn == LockTurn::page && native_turn_due()) {
        if (Clock::now() >= wait_began + kLockWait) return 0;
        std::this_thread::sleep_for(kPageYieldStep);
    }
    if (turn == LockTurn::page) page_wait_ended = Clock::now();
    return 1;
}

}  // namespace

void wait_for_locks_as(sqlite3* db, LockTurn turn) {
    sqlite3_busy_handler(db, wait_for_lock, turn == LockTurn::native ? &native_turn : &page_turn);
}

void lock_wait_ended() {
    if (!native_wait_on_this_thread) return;
    native_wait_on_this_thread = false;
    native_wait_began = 0;
}

Clock::time_point lock_wait_ended_at() { return page_wait_ended; }

bool wait_while_native_writes_wait(Clock::time_point deadline) {
    while (native_turn_due()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPageYieldStep);
    }
    return true;
}

}  // namespace sessalink::database
