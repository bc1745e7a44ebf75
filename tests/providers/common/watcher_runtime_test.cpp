/*
 * Runs real watcher threads, but feeds them by hand or not at all. The tests cover the status
 * reply, the thread's end when its runtime is destroyed or replaced, and the merging of changes
 * that arrive while a handler is busy. The log callback and `on_change` run on the watcher's
 * thread, so results pass to the test through atomics, a mutex, promises or the join.
 */
#include "providers/common/watcher_runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "database/database_fixture.h"
#include "support/wait_for.h"

namespace sessalink {
namespace {
using namespace std::chrono_literals;

// A watcher whose thread waits on the channel with a long time-out; `left` is set when its loop ends.
WatcherRuntime waiting_watcher(std::shared_ptr<UploadQueue> queue, const std::shared_ptr<std::atomic<bool>>& left) {
    auto notifier = platform::create_notifier();
    EXPECT_TRUE(notifier) << notifier.error();
    // The 60 s time-out is far longer than a test should take, so a loop that ends promptly was
    // woken by the release and not by the time-out.
    return WatcherRuntime(std::move(*notifier), std::move(queue),
                          {.provider = "codex",
                           .receive_timeout = 60s,
                           .log = {.write =
                                       [left](std::string_view, const std::string& message) {
                                           // The "ended" line is the only sign of the loop's end
                                           // that can be seen from outside.
                                           if (message == "ended") left->store(true);
                                       },
                                   .ended = "ended"}});
}

// For the tests that create an upload queue; the others pass a null queue and do without the
// database.
class WatcherRuntimeTest : public testing::DatabaseTest {};

TEST_F(WatcherRuntimeTest, StatusShowsTheFlagAndTheQueuesUploadsInFlight) {
    auto queue = create_upload_queue();
    auto left = std::make_shared<std::atomic<bool>>(false);
    WatcherRuntime runtime = waiting_watcher(queue, left);
    queue->increment_processing();

    WatcherStatus status = watcher_status(runtime);
    EXPECT_TRUE(status.is_running);
    EXPECT_EQ(status.processing_uploads, 1u);
    EXPECT_EQ(status.pending_uploads + status.failed_uploads, 0u);

    // The flag is read anew for each status, so clearing it shows while the runtime still exists.
    runtime.clear_running();
    EXPECT_FALSE(watcher_status(runtime).is_running);
}

TEST_F(WatcherRuntimeTest, ReleasingTheRuntimeEndsAWaitingThreadAtOnce) {
    auto left = std::make_shared<std::atomic<bool>>(false);
    {
        WatcherRuntime first = waiting_watcher(create_upload_queue(), left);
        auto replaced = std::make_shared<std::atomic<bool>>(false);
        WatcherRuntime second = waiting_watcher(create_upload_queue(), replaced);
        second = std::move(first);  // the replaced watcher's thread is joined here
        EXPECT_TRUE(replaced->load());
        // Moving hands the running thread to its new owner without stopping it.
        EXPECT_FALSE(left->load());
    }
    // The destructor joins the thread, so the flag can be read here without waiting.
    EXPECT_TRUE(left->load());
}

TEST(WatcherRuntime, AStopLogsOnlyTheEndOfTheLoop) {
    auto lines = std::make_shared<std::vector<std::string>>();
    auto notifier = platform::create_notifier();
    ASSERT_TRUE(notifier) << notifier.error();
    {
        const WatcherRuntime runtime(std::move(*notifier), nullptr,
                                     {.provider = "codex",
                                      .receive_timeout = 60s,
                                      .log = {.write =
                                                  [lines](std::string_view level, const std::string& message) {
                                                      lines->push_back(std::string(level) + " " + message);
                                                  },
                                              .ended = "ended"}});
    }
    // Exactly one line: the closed channel that wakes the loop must not be logged as an error. The
    // thread is joined by now, so the list needs no lock.
    EXPECT_EQ(*lines, std::vector<std::string>{"INFO ended"});
}

// Changes that arrive while one is handled are handed on once per file, in the order they came.
TEST(WatcherRuntime, ChangesArrivingDuringAConversionCollapseIntoOneFollowUpPerFile) {
    using platform::EventKind;
    auto notifier = platform::create_notifier();
    ASSERT_TRUE(notifier) << notifier.error();
    // Taken before the notifier is moved into the runtime, so the test can put events straight
    // into the channel.
    auto channel = (*notifier)->events();
    std::mutex mutex;
    std::vector<std::string> handled;
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    // Declared after the mutex, the list and the promises that its callback refers to, so it is
    // destroyed, and its thread joined, before they are.
    const WatcherRuntime runtime(std::move(*notifier), nullptr,
                                 {.provider = "codex",
                                  .receive_timeout = 60s,
                                  .log = {.write = [](std::string_view, const std::string&) {}, .ended = "ended"},
                                  .on_change = [&](const platform::FsEvent& event) {
                                      const std::string name = event.paths.front().string();
                                      {
                                          std::lock_guard lock(mutex);
                                          handled.push_back(name + (event.kind == EventKind::create ? " created" : ""));
                                          // Only the first change blocks. Later ones must return
                                          // here, also because setting `entered` a second time
                                          // would throw.
                                          if (handled.size() > 1) return;
                                      }
                                      entered.set_value();
                                      released.wait_for(60s);  // a test that never releases fails, not hangs
                                  }});
    auto send = [&](EventKind kind, const char* path) { channel->send(platform::FsEvent{kind, {path}}); };

    send(EventKind::modify, "a");
    // Once the handler is known to be inside the first "a", everything sent below piles up behind
    // it.
    ASSERT_EQ(entered.get_future().wait_for(60s), std::future_status::ready);
    for (int i = 0; i < 10; ++i) send(EventKind::modify, "a");
    send(EventKind::create, "c");
    for (int i = 0; i < 3; ++i) send(EventKind::modify, "b");
    // Joins the earlier create of "c": one call is made, still as a create, and in the place of
    // the first event, ahead of "b".
    send(EventKind::modify, "c");
    send(EventKind::remove, "d");  // not handed on without `removals_too`
    release.set_value();
    send(EventKind::modify, "end");  // arrives after all the others: once it is handled, they are too
    ASSERT_TRUE(testing::wait_for([&] {
        std::lock_guard lock(mutex);
        return !handled.empty() && handled.back() == "end";
    }));
    // The runtime is still alive, so the list is still shared. This lock is let go before the
    // runtime's destructor joins the thread.
    std::lock_guard lock(mutex);
    EXPECT_EQ(handled, (std::vector<std::string>{"a", "a", "c created", "b", "end"}));
}

}  // namespace
}  // namespace sessalink
