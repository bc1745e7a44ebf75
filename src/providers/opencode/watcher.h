#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "events/bus.h"
#include "logs/unchanged_failures.h"
#include "platform/notifier.h"
#include "platform/result.h"
#include "providers/common/watcher_runtime.h"
#include "providers/opencode/live_copy.h"
#include "providers/opencode/watched_folders.h"
#include "upload_queue/queue_manager.h"

namespace sessalink::providers::opencode {

using Clock = std::chrono::steady_clock;

struct PendingOpenCodeSession {
    Clock::time_point last_change;
    bool needs_processing = false;
};

using PendingOpenCodeSessions = std::unordered_map<std::string, PendingOpenCodeSession>;

struct OpenCodeWatchOptions {
    std::chrono::milliseconds receive_timeout{500};
    std::chrono::milliseconds quiet_period{2000};
};

// The sessions marked for rebuild whose last change lies at least `quiet_period` before `now`.
std::vector<std::string> take_due_opencode_sessions(const PendingOpenCodeSessions& pending, Clock::time_point now,
                                                    std::chrono::milliseconds quiet_period = std::chrono::seconds(2));

// The watch thread's work between waits: marks the session a changed file belongs to, and
// rebuilds each session once it has been quiet long enough (aggregate, convert, write the
// canonical copy, publish). Owned by one thread.
class OpenCodeWatchLoop {
public:
    // Without `watched_names` every project is watched, also one made after the start. With
    // `folders`, the folders watched follow the changes, and why one could not be watched goes
    // to the log and to `warning`.
    OpenCodeWatchLoop(std::filesystem::path storage, std::optional<std::vector<std::string>> watched_names,
                      events::EventBus bus, std::chrono::milliseconds quiet_period = std::chrono::seconds(2),
                      std::shared_ptr<OpenCodeWatchedFolders> folders = nullptr,
                      std::shared_ptr<WatchWarning> warning = nullptr);

    // Marks the session of the first path that belongs to one; removals mark nothing. Part files
    // count only for sessions of the watched projects. Gives the session marked.
    std::optional<std::string> mark(const platform::FsEvent& event, Clock::time_point now);

    // After a removal or lost events, no change is known for sure: copies are made whole again.
    void forget_changes() { copies_.forget_all(); }

    // Also lets go of folders gone quiet.
    void rebuild_due(Clock::time_point now);

    const PendingOpenCodeSessions& pending() const { return pending_; }

private:
    std::optional<std::string> session_of(const std::filesystem::path& path);
    std::optional<std::string> session_of_part(const std::filesystem::path& path);
    std::optional<std::string> session_of_part_file(const std::filesystem::path& path);
    void follow_folders(const platform::FsEvent& event, Clock::time_point now);
    void report_watch_failure();
    void note_change(const std::string& session_id, const std::filesystem::path& path, bool newly_watched);
    void note_message_file(const std::filesystem::path& path);
    Status rebuild(const std::string& session_id);

    std::filesystem::path storage_;
    std::optional<std::vector<std::string>> watched_names_;
    events::EventBus bus_;
    std::chrono::milliseconds quiet_period_;
    PendingOpenCodeSessions pending_;
    std::unordered_map<std::string, OpenCodeSessionChanges> changes_;  // since each session's last copy
    OpenCodeLiveCopies copies_;
    UnchangedFailures reported_;
    std::shared_ptr<OpenCodeWatchedFolders> folders_;
    std::shared_ptr<WatchWarning> warning_;
    bool failure_reported_ = false;
    // The session folder each message was seen in, so that its parts find it without a search.
    std::unordered_map<std::string, std::string> message_folders_;
    // When the search for a message that no folder held yet was made (its parts come first).
    std::unordered_map<std::string, Clock::time_point> unfound_messages_;
};


// Watches the storage folder of the configured home recursively. The projects to watch come from
// the saved `opencode` settings; `projects` is accepted and not read.
Result<WatcherRuntime> start_opencode_monitoring(std::vector<std::string> projects,
                                                 std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus);
Result<WatcherRuntime> start_opencode_monitoring_with(std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus,
                                                      OpenCodeWatchOptions options);

// Clears the running flag; the thread leaves after its current wait. Safe to repeat.
void stop_opencode_monitoring(WatcherRuntime& watcher);

}  // namespace sessalink::providers::opencode
