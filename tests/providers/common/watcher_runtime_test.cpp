#include "providers/common/watcher_runtime.h"

#include <gtest/gtest.h>

#include <chrono>

#include "database/database_fixture.h"

namespace sessalink {
namespace {
using namespace std::chrono_literals;

// A watcher whose thread waits on the channel with a long time-out; `left` is set when its loop ends.
WatcherRuntime waiting_watcher(std::shared_ptr<UploadQueue> queue, const std::shared_ptr<std::atomic<bool>>& left) {
    auto notifier = platform::create_notifier();
    EXPECT_TRUE(notifier) << notifier.error();
    return WatcherRuntime(std::move(*notifier), std::move(queue),
                          {.provider = "codex",
                           .receive_timeout = 60s,
                           .log = {.write =
                                       [left](std::string_view, const std::string& message) {
                                           if (message == "ended") left->store(true);
                                       },
                                   .ended = "ended"}});
}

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
        EXPECT_FALSE(left->load());
    }
    EXPECT_TRUE(left->load());
}

}  // namespace
}  // namespace sessalink
