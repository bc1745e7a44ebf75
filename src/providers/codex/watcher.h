#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/bus.h"
#include "platform/result.h"
#include "providers/common/watcher_runtime.h"

namespace sessalink::providers::codex {

struct CodexWatchOptions {
    std::chrono::milliseconds receive_timeout{5000};
    std::chrono::milliseconds poll_interval{2000};
};

// Polls the day folders under `<homeDirectory>/sessions` of the saved `codex` settings, and the
// year and month folders so that day folders made later are watched too; the `projects` list is
// accepted and not read. Existing sessions are converted only when they change.
Result<WatcherRuntime> start_codex_monitoring(std::vector<std::string> projects, std::shared_ptr<UploadQueue> queue,
                                              events::EventBus bus);
Result<WatcherRuntime> start_codex_monitoring_with(std::shared_ptr<UploadQueue> queue, events::EventBus bus,
                                                   CodexWatchOptions options);

// Clears the running flag; the thread leaves after its current wait. Safe to repeat.
void stop_codex_monitoring(WatcherRuntime& watcher);

// The session id of a rollout file: a 36-character window of five hyphen-joined parts of its
// name made of hex digits and hyphens, else the "sessionId" (or "payload"."id") of one of its
// first 10 lines that is safe as a file name.
std::optional<std::string> extract_codex_session_id(const std::filesystem::path& file);

}  // namespace sessalink::providers::codex
