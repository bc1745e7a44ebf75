#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "events/bus.h"
#include "platform/notifier.h"
#include "platform/result.h"
#include "providers/common/provider_watcher_state.h"

namespace sessalink::providers::gemini {

struct GeminiWatchOptions {
    std::chrono::milliseconds receive_timeout{5000};
};

// Watches the chats folder of each given project key (its hash folder under `<home>/tmp`), not
// the saved selection. Existing sessions are not imported; every created or changed chat file is
// converted whole and announced on the bus.
Result<ProviderWatcherState> start_gemini_monitoring(std::vector<std::string> projects,
                                                     std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus);
Result<ProviderWatcherState> start_gemini_monitoring_with(std::vector<std::string> projects,
                                                          std::shared_ptr<UploadQueue> upload_queue,
                                                          events::EventBus bus, GeminiWatchOptions options);

// The watcher thread's body: runs until the flag is cleared or the channel closes.
void run_gemini_watch_loop(std::shared_ptr<platform::NotificationChannel> receiver, std::filesystem::path tmp,
                           events::EventBus bus, std::shared_ptr<std::atomic<bool>> running,
                           std::chrono::milliseconds receive_timeout);

// Clears the running flag; the thread leaves at its next check. Safe to repeat.
void stop_gemini_monitoring(ProviderWatcherState& state);

}  // namespace sessalink::providers::gemini
