/*
 * Receives file events and runs the handler on the same thread, one event at a time, so later
 * events wait in the channel meanwhile. Handler calls go through run_watch_step, so running out of
 * memory costs one change and not the loop.
 */
#include "providers/common/watch_loop.h"

#include <new>

#include <fmt/format.h>

#include "logs/logging.h"

namespace sessalink {

void run_watch_step(std::string_view provider, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        write_provider_log_or_print(provider, "ERROR", "Out of memory while converting a changed file; the change is skipped");
    }
}

void receive_file_changes(platform::NotificationChannel& channel, const std::atomic<bool>& running,
                          std::chrono::milliseconds receive_timeout, std::string_view provider,
                          const std::function<void(const platform::FsEvent&)>& handle) {
    while (running.load()) {
        auto received = channel.recv_timeout(receive_timeout);
        if (!received) {
            if (received.error() == platform::RecvError::closed) {
                write_provider_log_or_print(provider, "ERROR", "File watcher channel disconnected");
                return;
            }
            // A timeout: nothing to hand on, but the running flag is checked again.
            continue;
        }
        // The outer result is the channel's, the inner one the notifier's; an error of the
        // notifier does not end the loop.
        if (!*received) {
            write_provider_log_or_print(provider, "ERROR", fmt::format("File watcher error: {}", received->error()));
            continue;
        }
        const platform::FsEvent& event = **received;
        if (event.kind == platform::EventKind::create || event.kind == platform::EventKind::modify) {
            run_watch_step(provider, [&] { handle(event); });
        }
    }
}

}  // namespace sessalink
