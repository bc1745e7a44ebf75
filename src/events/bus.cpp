/*
 * Numbers session events and hands each one to two kinds of subscriber: lossless ones with a
 * channel of their own, and lossy ones reading a shared ring. Copies of the bus share one State,
 * whose mutex guards the counter and the list of channels.
 */
#include "events/bus.h"

#include <mutex>
#include <vector>

#include "platform/time_format.h"

namespace sessalink::events {

struct EventBus::State {
    explicit State(std::size_t capacity) : ring(capacity) {}

    // Held across numbering and delivery, so numbers follow the order every subscriber sees.
    std::mutex mutex;
    // Number of the last event that reached a subscriber.
    std::uint64_t last_number = 0;
    platform::BroadcastSender<AppEvent> ring;
    std::vector<std::shared_ptr<platform::Channel<AppEvent>>> lossless;
};

LosslessSubscription::LosslessSubscription(std::shared_ptr<platform::Channel<AppEvent>> channel)
    : channel_(std::move(channel)) {}

LosslessSubscription::~LosslessSubscription() { close(); }

void LosslessSubscription::close() {
    // Null once this subscription has been moved from.
    if (channel_) channel_->close();
}

EventBus::EventBus(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}

Result<std::uint64_t> EventBus::publish_event(std::string_view provider, SessionUpdated kind) const {
    std::lock_guard lock(state_->mutex);
    AppEvent event{
        .provider = std::string(provider),
        .kind = std::move(kind),
        .event_number = state_->last_number + 1,
        .timestamp = platform::format_rfc3339_z(platform::now_utc()),
    };
    std::size_t delivered = 0;
    // A closed channel refuses the event: its subscriber is gone for good.
    std::erase_if(state_->lossless, [&](const auto& channel) {
        if (!channel->send(event)) return true;
        ++delivered;
        return false;
    });
    // Comes last because it gives the event away; the channels above still need it whole.
    if (auto receivers = state_->ring.send(std::move(event))) delivered += *receivers;
    // The counter has not moved yet, so a failed publish leaves no gap: after event 4, a refused 5
    // is followed by another 5.
    if (delivered == 0) return fail("Failed to publish event: channel closed");
    return ++state_->last_number;
}

platform::BroadcastReceiver<AppEvent> EventBus::subscribe() const { return state_->ring.subscribe(); }

LosslessSubscription EventBus::subscribe_lossless() const {
    auto channel = std::make_shared<platform::Channel<AppEvent>>();
    // Keeps the list still while a publish walks it.
    std::lock_guard lock(state_->mutex);
    state_->lossless.push_back(channel);
    return LosslessSubscription(std::move(channel));
}

EventBus create_event_bus(std::size_t capacity) { return EventBus(capacity); }

}  // namespace sessalink::events
