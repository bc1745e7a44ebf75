#pragma once

#include <functional>
#include <thread>

#include "base/app_handle.h"
#include "events/bus.h"
#include "platform/result.h"

namespace sessalink::events {

// A bus subscriber's thread. Dropping the handle stops the thread and waits for it; the database
// handler first works through every event it was given.
class SubscriberHandle {
public:
    SubscriberHandle(std::jthread thread, std::function<void()> wake);
    SubscriberHandle(SubscriberHandle&&) noexcept = default;
    SubscriberHandle& operator=(SubscriberHandle&&) noexcept = default;
    ~SubscriberHandle();

private:
    std::jthread thread_;
    std::function<void()> wake_;
};

// Saves the event's session as a live one; the save's error text on failure.
Status handle_database_event(const AppEvent& event);

// Both subscribe before they return, so every event published afterwards reaches them.
// The database handler never loses an event; a failed save is logged to the event provider's log
// as "Database handler error: {e}" and the next event follows.
SubscriberHandle start_database_event_handler(const EventBus& bus);
// Emits "session-updated" with the session id for each event; the lossy ring keeps the newest
// events for it, and what it missed is skipped silently.
SubscriberHandle start_frontend_event_handler(const EventBus& bus, AppHandlePtr app);

}  // namespace sessalink::events
