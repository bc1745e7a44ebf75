#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>

#include "platform/notifier.h"

namespace sessalink {

// Runs one step of a provider watcher's loop. Running out of memory fails that step with an
// error in the provider's log instead of ending the thread, and with it the process.
void run_watch_step(std::string_view provider, const std::function<void()>& step);

// The receiving part of a provider watcher's thread: waits up to `receive_timeout` at a time until
// `running` is cleared or the channel closes, hands every creation or modification to `handle` and
// logs the channel's end and the notifier's errors to the provider's log.
void receive_file_changes(platform::NotificationChannel& channel, const std::atomic<bool>& running,
                          std::chrono::milliseconds receive_timeout, std::string_view provider,
                          const std::function<void(const platform::FsEvent&)>& handle);

}  // namespace sessalink
