#include "providers/common/provider_watcher_state.h"

#include <gtest/gtest.h>

#include <chrono>

#include "database/database_fixture.h"

namespace sessalink {
namespace {
using namespace std::chrono_literals;

// A loop shaped like the watchers': waits on the channel with a long time-out until it closes.
// `left` is set only when the closed channel woke it, not when a wait timed out.
ProviderWatcherState waiting_watcher(std::shared_ptr<UploadQueue> queue, std::shared_ptr<std::atomic<bool>> left) {
    auto notifier = platform::create_notifier();
    EXPECT_TRUE(notifier) << notifier.error();
    auto running = std::make_shared<std::atomic<bool>>(true);
    std::jthread thread([channel = (*notifier)->events(), running, left] {
        while (running->load()) {
            auto item = channel->recv_timeout(60s);
            if (!item && item.error() == platform::RecvError::closed) {
                left->store(true);
                break;
            }
        }
    });
    return ProviderWatcherState(std::move(*notifier), std::move(thread), std::move(queue), std::move(running));
}

class ProviderWatcherStateTest : public testing::DatabaseTest {};

TEST_F(ProviderWatcherStateTest, StatusShowsTheFlagAndTheQueuesUploadsInFlight) {
    auto queue = create_upload_queue();
    auto left = std::make_shared<std::atomic<bool>>(false);
    ProviderWatcherState state = waiting_watcher(queue, left);
    queue->increment_processing();

    WatcherStatus status = build_watcher_status(state);
    EXPECT_TRUE(status.is_running);
    EXPECT_EQ(status.processing_uploads, 1u);
    EXPECT_EQ(status.pending_uploads + status.failed_uploads, 0u);

    state.running->store(false);
    EXPECT_FALSE(build_watcher_status(state).is_running);
}

TEST_F(ProviderWatcherStateTest, ReleasingTheStateEndsAWaitingThreadAtOnce) {
    auto left = std::make_shared<std::atomic<bool>>(false);
    {
        ProviderWatcherState first = waiting_watcher(create_upload_queue(), left);
        auto replaced = std::make_shared<std::atomic<bool>>(false);
        ProviderWatcherState second = waiting_watcher(create_upload_queue(), replaced);
        second = std::move(first);  // the replaced watcher's thread is joined here
        EXPECT_TRUE(replaced->load());
        EXPECT_FALSE(left->load());
    }
    EXPECT_TRUE(left->load());
}

}  // namespace
}  // namespace sessalink
