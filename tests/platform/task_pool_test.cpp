/*
 * Runs TaskPool through its life: starting workers, queueing, ending idle workers, stop and join;
 * a last test checks the usable core count. Promises and latches hold tasks at known points, so
 * the counts are read while the pool can't change them. Where a worker ends by itself after a time
 * limit, the test polls.
 */
#include "platform/task_pool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <string>

#include "platform/threads.h"
#include "support/wait_for.h"

namespace sessalink::platform {
namespace {

using namespace std::chrono_literals;
using sessalink::testing::wait_for;

// Reads the name of the calling thread, so it has to be called inside a task to learn a worker's
// name.
std::string this_thread_name() {
    std::ifstream comm("/proc/thread-self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Workers start only for tasks, never beyond the most, and carry the pool's name; tasks beyond
// the workers wait their turn.
TEST(TaskPool, StartsWorkersAsTasksArriveUpToItsMost) {
    TaskPool pool(3, "a-pool-of-three-workers");
    EXPECT_EQ(pool.threads(), 0u);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::latch three_running(3);
    std::atomic<int> done = 0;
    std::promise<std::string> name;
    pool.post([&] { name.set_value(this_thread_name()); });
    // Linux keeps at most 15 bytes of a thread's name, so "a-pool-of-three-workers" is cut to
    // this.
    EXPECT_EQ(name.get_future().get(), "a-pool-of-three");
    for (int i = 0; i < 5; ++i) {
        // Each task copies the shared future and waits on its own copy. The rest is captured by
        // reference, which holds because join() returns before those locals go away.
        pool.post([&, released] {
            three_running.count_down();
            released.wait();
            ++done;
        });
    }
    // Opens once three tasks are running. All three are then blocked on the future, so the count
    // of done is still 0 and the other two tasks are waiting for a worker.
    three_running.wait();
    EXPECT_EQ(pool.threads(), 3u);
    EXPECT_EQ(done, 0);
    release.set_value();
    // Waits for the two queued tasks as well as the three running ones, hence 5 done and no
    // threads left.
    pool.join();
    EXPECT_EQ(done, 5);
    EXPECT_EQ(pool.threads(), 0u);
}

TEST(TaskPool, AWorkerIdleForItsLimitEndsAndALaterTaskStartsAnother) {
    TaskPool pool(4, "idle", 20ms);
    std::promise<void> ran;
    pool.post([&] { ran.set_value(); });
    ran.get_future().get();
    EXPECT_TRUE(wait_for([&] { return pool.threads() == 0; }));

    std::promise<void> again;
    pool.post([&] { again.set_value(); });
    again.get_future().get();
    EXPECT_EQ(pool.threads(), 1u);
}

TEST(TaskPool, StopDropsWhatHasNotBegunAndJoinWaitsForWhatRuns) {
    TaskPool pool(1);
    std::promise<void> release;
    std::latch running(1);
    std::atomic<bool> first_done = false;
    std::atomic<bool> second_ran = false;
    pool.post([&, released = release.get_future().share()] {
        running.count_down();
        released.wait();
        first_done = true;
    });
    // The only worker is held inside the first task, so this one stays in the queue.
    pool.post([&] { second_ran = true; });
    running.wait();

    // Must come before the release: once the first task can finish, the worker would be free to
    // take the second. The post after stop() is dropped too.
    pool.stop();
    pool.post([&] { second_ran = true; });
    release.set_value();
    pool.join();
    EXPECT_TRUE(first_done);
    EXPECT_FALSE(second_ran);
}

// A process confined to fewer cores than the machine has sizes its work by the cores it may use.
TEST(UsableCores, FollowTheAffinityMask) {
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    const unsigned all = usable_cores();
    EXPECT_EQ(all, static_cast<unsigned>(CPU_COUNT(&own)));

    // The process may already be barred from core 0, so the search takes the first core in its own
    // mask.
    int first = 0;
    while (!CPU_ISSET(first, &own)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usable_cores(), 1u);
    // Puts the mask back, or later tests in this process would stay on one core.
    ASSERT_EQ(sched_setaffinity(0, sizeof own, &own), 0);
    EXPECT_EQ(usable_cores(), all);
}

}  // namespace
}  // namespace sessalink::platform
