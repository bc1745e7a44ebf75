/*
 * Covers the ways threads hand things to each other: a queue, a broadcast with a bounded backlog,
 * a one-value channel and a counting semaphore. A recurring question is how a receiver tells
 * "nothing yet" (timeout) from "nothing will come any more" (closed). Where a thread must be
 * woken, it waits with a 30 second limit, so a missed wake-up shows as a wrong result and not as a
 * test that hangs forever.
 */
#include "platform/channel.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace sessalink::platform {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversWhatWasSentBeforeCloseThenReportsClosed) {
    Channel<int> channel;
    // An open but empty channel answers timeout even when the caller did not wait at all.
    EXPECT_EQ(channel.try_recv().error(), RecvError::timeout);
    EXPECT_EQ(channel.recv_timeout(1ms).error(), RecvError::timeout);

    ASSERT_TRUE(channel.send(1));
    ASSERT_TRUE(channel.send(2));
    // Closing refuses new values but keeps the queued ones, so 1 and 2 still arrive before the
    // receiver sees closed.
    channel.close();
    EXPECT_FALSE(channel.send(3));

    EXPECT_EQ(channel.recv_timeout(1s).value(), 1);
    EXPECT_EQ(channel.try_recv().value(), 2);
    EXPECT_EQ(channel.recv_timeout(1s).error(), RecvError::closed);
    EXPECT_EQ(channel.recv().error(), RecvError::closed);
}

TEST(Channel, CloseWakesEveryWaitingReceiverBeforeItsTimeout) {
    Channel<int> channel;
    std::vector<RecvError> outcomes(3, RecvError::timeout);  // a time-out would leave it so
    std::latch started(3);
    std::vector<std::thread> receivers;
    for (auto& outcome : outcomes)
        receivers.emplace_back([&] {
            // The latch lets close run only once all three threads are up. A thread that has
            // counted down but is not waiting yet still gets closed, so the outcome does not
            // depend on that gap.
            started.count_down();
            if (auto next = channel.recv_timeout(30s); !next) outcome = next.error();
        });
    started.wait();
    channel.close();
    for (auto& receiver : receivers) receiver.join();
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome, RecvError::closed);
}

TEST(Channel, ValuesOfSeveralProducersAllArriveInEachProducersOrder) {
    Channel<std::pair<int, int>> channel;
    std::vector<std::thread> producers;
    for (int producer = 0; producer < 4; ++producer)
        producers.emplace_back([&, producer] {
            for (int i = 0; i < 500; ++i) channel.send({producer, i});
        });
    // Nothing is received until every producer has finished, so sending must not wait for a
    // reader: 4 times 500 values are queued by now.
    for (auto& producer : producers) producer.join();

    std::vector<int> next(4, 0);
    for (int received = 0; received < 2000; ++received) {
        auto [producer, i] = channel.recv_timeout(1s).value();
        // Values of different producers may interleave freely. Each producer has its own counter,
        // so only the order within one producer is checked.
        EXPECT_EQ(i, next[producer]++);
    }
    EXPECT_EQ(channel.try_recv().error(), RecvError::timeout);
}

TEST(Broadcast, ASubscriberThatFallsBehindLearnsHowManyItLostThenGetsTheNewest) {
    BroadcastSender<int> sender(1000);
    // The requested capacity is rounded up to a power of two, here from 1000 to 1024.
    EXPECT_EQ(sender.capacity(), 1024u);
    auto receiver = sender.subscribe();
    for (int i = 0; i < 1100; ++i) ASSERT_TRUE(sender.send(i));

    auto first = receiver.try_recv();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, BroadcastError::lagged);
    // 1100 values went into 1024 places, so the oldest 76 (0 to 75) are lost. The loss is reported
    // once, and reading then resumes at 76 and runs to 1099.
    EXPECT_EQ(first.error().skipped, 76u);
    for (int i = 76; i < 1100; ++i) ASSERT_EQ(receiver.try_recv().value(), i);
    EXPECT_EQ(receiver.try_recv().error().kind, BroadcastError::timeout);
}

TEST(Broadcast, EverySubscriberGetsItsOwnCopyOfLaterValuesOnly) {
    BroadcastSender<std::string> sender(4);
    auto early = sender.subscribe();
    // A successful send returns the number of subscribers: one here, and two for the clone's send
    // below, since a copied sender serves the same subscribers.
    EXPECT_EQ(sender.send("a").value(), 1u);
    auto late = sender.subscribe();
    BroadcastSender<std::string> clone = sender;
    EXPECT_EQ(clone.send("b").value(), 2u);

    EXPECT_EQ(early.try_recv().value(), "a");
    EXPECT_EQ(early.try_recv().value(), "b");
    EXPECT_EQ(late.try_recv().value(), "b");
    EXPECT_EQ(late.try_recv().error().kind, BroadcastError::timeout);
}

TEST(Broadcast, SendingWithoutSubscribersFailsAndTheValueIsNotKept) {
    BroadcastSender<int> sender(8);
    EXPECT_EQ(sender.send(1).error(), "channel closed");
    { auto gone = sender.subscribe(); }
    EXPECT_EQ(sender.send(2).error(), "channel closed");
    // A subscriber starts with the next value sent, so the two failed sends are not replayed to
    // it.
    auto receiver = sender.subscribe();
    EXPECT_EQ(receiver.try_recv().error().kind, BroadcastError::timeout);
}

TEST(Broadcast, ReceiversSeeClosedOnceEverySenderIsGoneAndTheRestIsRead) {
    std::optional<BroadcastSender<int>> sender(std::in_place, 8);
    auto receiver = sender->subscribe();
    std::optional<BroadcastSender<int>> clone(*sender);
    ASSERT_TRUE(sender->send(1));
    sender.reset();
    EXPECT_EQ(receiver.try_recv().value(), 1);
    // One sender is gone but its clone is alive, so an empty queue still means timeout. Only
    // dropping the clone turns the answer into closed.
    EXPECT_EQ(receiver.try_recv().error().kind, BroadcastError::timeout);

    std::thread waiter([&] { EXPECT_EQ(receiver.recv_timeout(30s).error().kind, BroadcastError::closed); });
    clone.reset();
    waiter.join();
}

TEST(Oneshot, DeliversOneValueOrReportsADroppedSender) {
    auto [sender, receiver] = make_oneshot<std::string>();
    // Sending uses up the sender, which is why it is called on an rvalue and the lambda has to be
    // mutable. A second receive then reports closed.
    std::thread([s = std::move(sender)]() mutable { EXPECT_TRUE(std::move(s).send("done")); }).join();
    EXPECT_EQ(receiver.recv_timeout(1s).value(), "done");
    EXPECT_EQ(receiver.recv_timeout(1s).error(), RecvError::closed);

    auto [dropped, waiting] = make_oneshot<int>();
    std::thread waiter([&] { EXPECT_EQ(waiting.recv_timeout(30s).error(), RecvError::closed); });
    { auto gone = std::move(dropped); }
    waiter.join();

    auto [unheard, left] = make_oneshot<int>();
    { auto gone = std::move(left); }
    // With the receiver gone, the value can reach nobody, and the sender is told so.
    EXPECT_FALSE(std::move(unheard).send(1));
}

TEST(Semaphore, ReportsFreePermitsAndReturnsThemWhenAPermitGoesAway) {
    Semaphore semaphore(3);
    EXPECT_EQ(semaphore.available(), 3u);
    {
        auto first = semaphore.acquire();
        auto second = semaphore.acquire();
        EXPECT_EQ(semaphore.available(), 1u);
        // Moving a permit hands over the same one: the free count stays at 1, and the moved-from
        // permit must not give it back a second time when the block ends.
        auto moved = std::move(first);
        EXPECT_EQ(semaphore.available(), 1u);
        auto third = semaphore.acquire();
        EXPECT_EQ(semaphore.available(), 0u);
        EXPECT_FALSE(semaphore.acquire_timeout(1ms));
    }
    EXPECT_EQ(semaphore.available(), 3u);
}

TEST(Semaphore, AWaiterGetsThePermitThatIsReleased) {
    Semaphore semaphore(1);
    std::optional<Semaphore::Permit> held = semaphore.acquire();
    // A plain bool is enough because the main thread reads it only after join.
    bool acquired = false;
    std::thread waiter([&] { acquired = semaphore.acquire_timeout(30s).has_value(); });
    held.reset();
    waiter.join();
    EXPECT_TRUE(acquired);
    // The waiter's permit was a temporary that ended with its statement, so the single permit is
    // free again.
    EXPECT_EQ(semaphore.available(), 1u);
}

}  // namespace
}  // namespace sessalink::platform
