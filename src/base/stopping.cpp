/*
 * Keeps one stop source for the process, created at first use, and the callbacks tied to it.
 */
#include "base/stopping.h"

#include <list>
#include <mutex>

namespace sessalink {
namespace {

struct ApplicationStop {
    std::stop_source source;
    std::mutex mutex;
    // A stop_callback can be neither copied nor moved, so it needs a container that builds it in
    // place and leaves it there.
    std::list<std::stop_callback<std::function<void()>>> callbacks;
};

ApplicationStop& application_stop() {
    static auto* stop = new ApplicationStop;  // callbacks may run while other statics go
    return *stop;
}

}  // namespace

std::stop_token application_stop_token() { return application_stop().source.get_token(); }

bool application_stopping() { return application_stop().source.stop_requested(); }

void stop_application() { application_stop().source.request_stop(); }

void on_application_stop(std::function<void()> callback) {
    ApplicationStop& stop = application_stop();
    std::lock_guard lock(stop.mutex);
    // After the stop, this constructor runs the callback at once with the mutex still held, so a
    // callback must not register another.
    stop.callbacks.emplace_back(stop.source.get_token(), std::move(callback));
}

}  // namespace sessalink
