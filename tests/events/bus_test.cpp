/*
 * Checks how the event bus delivers, numbers and drops events, with a lossy reader polled through
 * try_recv and a lossless one read through recv. A bus and its copies draw from one counter that
 * starts at 1, and a publish fails while nobody is subscribed, so the tests subscribe before they
 * publish unless the refusal itself is under test.
 */
#include "events/bus.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace sessalink::events {
namespace {

// Only the id varies between calls; the field checks on copies of the bus rely on the fixed values
// given here.
SessionUpdated session(std::string id) {
    return {.session_id = std::move(id), .project_name = "demo", .file_path = "/x", .file_size = 1};
}

TEST(EventBus, PublishingWithoutSubscriberFailsAndIsNotKept) {
    EventBus bus = create_event_bus(event_bus_capacity);
    auto published = bus.publish_event("claude-code", session("lost"));
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), "Failed to publish event: channel closed");

    auto receiver = bus.subscribe();
    // The error is a timeout, so the queue is empty but still open: the refused event was not held
    // back for a later subscriber.
    EXPECT_EQ(receiver.try_recv().error().kind, platform::BroadcastError::timeout);
    // The lost event took no number.
    EXPECT_EQ(bus.publish_event("claude-code", session("kept")).value(), 1u);
    EXPECT_EQ(receiver.try_recv()->kind.session_id, "kept");
}

TEST(EventBus, CopiesShareOneCounterAndEveryEventCarriesItsFields) {
    EventBus bus = create_event_bus(event_bus_capacity);
    const EventBus copy = bus;  // NOLINT(performance-unnecessary-copy-initialization): the copy is under test
    auto receiver = bus.subscribe();
    EXPECT_EQ(bus.publish_event("codex", session("a")).value(), 1u);
    EXPECT_EQ(copy.publish_event("cursor", session("b")).value(), 2u);

    auto first = receiver.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->provider, "codex");
    EXPECT_EQ(first->event_number, 1u);
    EXPECT_EQ(first->kind.project_name, "demo");
    EXPECT_EQ(first->kind.file_path, "/x");
    EXPECT_EQ(first->kind.file_size, 1u);
    EXPECT_TRUE(first->timestamp.ends_with("Z")) << first->timestamp;
    EXPECT_EQ(receiver.try_recv()->provider, "cursor");
}

TEST(EventBus, LossyReaderKeepsTheNewest1024WhileLosslessKeepsAll) {
    EventBus bus = create_event_bus(event_bus_capacity);
    auto lossy = bus.subscribe();
    auto lossless = bus.subscribe_lossless();
    for (int i = 1; i <= 1100; ++i) ASSERT_TRUE(bus.publish_event("claude-code", session(std::to_string(i))));

    auto lag = lossy.try_recv();
    ASSERT_FALSE(lag);
    EXPECT_EQ(lag.error().kind, platform::BroadcastError::lagged);
    // 1100 published less the 1024 kept leaves 76 skipped. The lag is reported once, and reading
    // then resumes at number 77.
    EXPECT_EQ(lag.error().skipped, 76u);
    for (std::uint64_t number = 77; number <= 1100; ++number) ASSERT_EQ(lossy.try_recv()->event_number, number);

    for (std::uint64_t number = 1; number <= 1100; ++number) ASSERT_EQ(lossless.recv()->event_number, number);
}

TEST(EventBus, AClosedLosslessSubscriptionNoLongerCountsAsSubscriber) {
    EventBus bus = create_event_bus(event_bus_capacity);
    {
        // The subscription ends with this block, which leaves the bus without a subscriber for the
        // next publish.
        auto lossless = bus.subscribe_lossless();
        ASSERT_TRUE(bus.publish_event("codex", session("a")));
    }
    EXPECT_FALSE(bus.publish_event("codex", session("b")));
}

TEST(EventBus, ConcurrentPublishersAreNumberedInTheOrderSubscribersSee) {
    EventBus bus = create_event_bus(event_bus_capacity);
    auto lossy = bus.subscribe();
    auto lossless = bus.subscribe_lossless();
    constexpr int per_thread = 300;
    {
        std::vector<std::jthread> publishers;
        // The lambda takes provider by value, because the loop moves on while the thread may still
        // be reading it. The jthreads join when the vector is destroyed, so both have finished
        // before the reading below starts.
        for (const char* provider : {"codex", "cursor"})
            publishers.emplace_back([&, provider] {
                for (int i = 0; i < per_thread; ++i) ASSERT_TRUE(bus.publish_event(provider, session("s")));
            });
    }
    // The 600 events fit into the ring, so the lossy reader has to see each number as well,
    // without a lag in between.
    for (std::uint64_t number = 1; number <= 2 * per_thread; ++number) {
        ASSERT_EQ(lossy.try_recv()->event_number, number);
        ASSERT_EQ(lossless.recv()->event_number, number);
    }
}

}  // namespace
}  // namespace sessalink::events
