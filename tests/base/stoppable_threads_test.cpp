/*
 * Checks that stop_all ends waiting threads, joins them and refuses later starts, and that short
 * runs are not lost.
 */
#include "base/stoppable_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sessalink {
namespace {

// A wait that only a stop request ends, as a pending sign-in's.
void wait_for_stop(std::stop_token stop, std::atomic<int>& ended) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate stays false, so only the stop request ends this wait, and the count rises
    // after it.
    woken.wait(lock, std::move(stop), [] { return false; });
    ++ended;
}

TEST(StoppableThreads, StopEndsAndJoinsEveryWaitThenRefusesNewOnes) {
    // Declared before the threads object, so the counter outlives it.
    std::atomic<int> ended = 0;
    StoppableThreads threads;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(threads.start([&](const std::stop_token& stop) { wait_for_stop(stop, ended); }));
    threads.stop_all();
    EXPECT_EQ(ended, 3);  // joined before stop_all returned
    EXPECT_FALSE(threads.start([&](const std::stop_token&) { ++ended; }));
    EXPECT_EQ(ended, 3);
}

TEST(StoppableThreads, ShortRunsAllRunWhileEndedOnesArePruned) {
    std::atomic<int> ran = 0;
    StoppableThreads threads;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(threads.start([&](const std::stop_token&) { ++ran; }));
    // The stop may arrive before some runs have begun, yet 50 counts are expected.
    threads.stop_all();
    EXPECT_EQ(ran, 50);
}

}  // namespace
}  // namespace sessalink
