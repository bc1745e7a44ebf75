#include "events/handlers.h"

#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/sessions.h"
#include "database/sqlite.h"
#include "logs/logging.h"
#include "platform/threads.h"

namespace sessalink::events {
namespace {

// How often the frontend handler looks whether it was asked to stop while the bus is quiet.
constexpr std::chrono::milliseconds stop_check_period{200};

// A save that a busy database refused is tried again after a wait that doubles up to this bound.
constexpr std::chrono::milliseconds first_retry_wait{50};
constexpr std::chrono::milliseconds longest_retry_wait{2000};

void log_failed_save(const AppEvent& event, const std::string& error) {
    // A failed log write has nowhere better to go.
    (void)write_provider_log(event.provider, "ERROR", fmt::format("Database handler error: {}", error));
}

// Until it passes or the handler closes: else the row keeps an older size than the copy that grew
// (a page write can hold the lock past the busy timeout).
Status retry_while_busy(const AppEvent& event, Status saved, LosslessSubscription& events) {
    for (auto wait = first_retry_wait; !saved && database::is_busy_error(saved.error());
         wait = std::min(2 * wait, longest_retry_wait)) {
        if (events.wait_closed(wait)) break;
        saved = handle_database_event(event);
    }
    return saved;
}

void run_database_event_handler(LosslessSubscription& events) {
    while (auto event = events.recv()) {
        auto saved = handle_database_event(*event);
        if (saved) continue;
        const std::string first_error = saved.error();
        log_failed_save(*event, first_error);
        saved = retry_while_busy(*event, std::move(saved), events);
        if (!saved && saved.error() != first_error) log_failed_save(*event, saved.error());
    }
}

void run_frontend_event_handler(const std::stop_token& stop, platform::BroadcastReceiver<AppEvent>& events,
                                const AppHandlePtr& app) {
    while (!stop.stop_requested()) {
        auto event = events.recv_timeout(stop_check_period);
        if (event) {
            app->emit("session-updated", event->kind.session_id);
            continue;
        }
        if (event.error().kind == platform::BroadcastError::closed) return;
    }
}

}  // namespace

SubscriberHandle::SubscriberHandle(std::jthread thread, std::function<void()> wake)
    : thread_(std::move(thread)), wake_(std::move(wake)) {}

SubscriberHandle::~SubscriberHandle() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    if (wake_) wake_();
    thread_.join();
}

Status handle_database_event(const AppEvent& event) {
    const auto& session = event.kind;
    return database::save_session(event.provider, session.project_name, session.session_id, session.file_path,
                                  static_cast<int64_t>(session.file_size), false);
}

SubscriberHandle start_database_event_handler(const EventBus& bus) {
    auto events = std::make_shared<LosslessSubscription>(bus.subscribe_lossless());
    std::jthread thread([events] {
        platform::name_this_thread("events-db");
        run_database_event_handler(*events);
    });
    return SubscriberHandle(std::move(thread), [events] { events->close(); });
}

SubscriberHandle start_frontend_event_handler(const EventBus& bus, AppHandlePtr app) {
    auto events = std::make_shared<platform::BroadcastReceiver<AppEvent>>(bus.subscribe());
    std::jthread thread([events, app = std::move(app)](const std::stop_token& stop) {
        platform::name_this_thread("events-page");
        run_frontend_event_handler(stop, *events, app);
    });
    return SubscriberHandle(std::move(thread), {});
}

}  // namespace sessalink::events
