#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "events/types.h"
#include "platform/channel.h"
#include "platform/result.h"

namespace sessalink::events {

inline constexpr std::size_t event_bus_capacity = 1000;

// A subscription that keeps every event, however far its reader falls behind. Dropping it (or
// close()) unsubscribes; events published before that are still delivered.
class LosslessSubscription {
public:
    explicit LosslessSubscription(std::shared_ptr<platform::Channel<AppEvent>> channel);
    LosslessSubscription(LosslessSubscription&&) noexcept = default;
    LosslessSubscription& operator=(LosslessSubscription&&) noexcept = default;
    ~LosslessSubscription();

    // Waits for the next event; `closed` once closed and drained.
    std::expected<AppEvent, platform::RecvError> recv() { return channel_->recv(); }
    // Waits until closed or `timeout` has passed; gives whether it is closed.
    bool wait_closed(std::chrono::milliseconds timeout) { return channel_->wait_closed(timeout); }
    void close();

private:
    std::shared_ptr<platform::Channel<AppEvent>> channel_;
};

// A sending handle of the in-process session-event bus. Copies are cheap and publish into the
// same bus from any thread; publishing never waits for a subscriber.
class EventBus {
public:
    // The lossy ring holds the newest `capacity` events, rounded up to a power of two.
    explicit EventBus(std::size_t capacity);

    // Gives the event's number, or "Failed to publish event: channel closed" when nobody is
    // subscribed (the event is then dropped, not kept for a later subscriber).
    Result<std::uint64_t> publish_event(std::string_view provider, SessionUpdated kind) const;

    // Sees the events published from now on; a reader that falls more than the ring's size behind
    // loses the oldest and is told how many.
    platform::BroadcastReceiver<AppEvent> subscribe() const;

    // Sees every event published from now on.
    LosslessSubscription subscribe_lossless() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

EventBus create_event_bus(std::size_t capacity);

}  // namespace sessalink::events
