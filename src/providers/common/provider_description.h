#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/bus.h"
#include "platform/result.h"
#include "providers/common/watcher_runtime.h"
#include "records/project_info.h"
#include "records/session_info.h"
#include "records/watcher_status.h"
#include "upload_queue/queue_manager.h"

namespace sessalink {

struct LogEntry;

// Which folder must exist before a provider's watcher is started.
enum class DirectoryCheck {
    home_on_command,  // the configured home, checked by the start command; the start-up leaves it to the start
    home_directory,   // the configured home, checked by the start command and the start-up
    own_folder,       // the provider's `own_folder`, whatever home the settings name, checked by both
};

// The text that names a listed project in `selectedProjects` and in a watcher's project list.
enum class SelectionKey { name, path };

// The page's three commands of a provider's watcher.
struct WatcherCommands {
    std::string_view start;
    std::string_view stop;
    std::string_view status;
};

// What a copy of a provider's own sessions into the canonical cache did.
struct CanonicalMigrationReport {
    std::uint64_t total = 0;
    std::uint64_t successful = 0;
    std::uint64_t failed = 0;
    std::vector<std::string> errors;  // "<file>: <error>", one per failed file
};

// Everything the application needs to know of one provider, given by its module.
struct ProviderDescription {
    std::string_view id;
    std::string_view name;           // as log lines name it
    std::string_view title;          // as the window's lists and messages to the user name it
    std::string_view start_failure;  // prefix of a failed start command's error
    WatcherCommands commands;
    DirectoryCheck check;
    // With `DirectoryCheck::own_folder`: the folder, and the start command's error when it is
    // missing ("{}" stands for the folder).
    std::string (*own_folder)() = nullptr;
    std::string_view own_folder_missing;
    SelectionKey selection_key;
    // Whether the watcher watches the projects it is given; the others read their own settings,
    // so an empty list does not keep them from starting.
    bool watches_given_projects = false;
    // Whether listing its projects and starting its watcher read the provider's whole storage:
    // the application's start-up then does both on a thread of its own, so that the page need not
    // wait for them.
    bool starts_in_background = false;

    Result<std::vector<ProjectInfo>> (*list_projects)(std::string_view home_directory);
    Result<std::vector<SessionInfo>> (*scan_sessions)(const std::filesystem::path& directory,
                                                      const std::optional<std::vector<std::string>>& selection);
    // Starts the watcher with the projects to watch, the shared upload queue and a sending handle of the bus.
    Result<WatcherRuntime> (*start_watcher)(std::vector<std::string> projects,
                                            std::shared_ptr<UploadQueue> upload_queue, events::EventBus bus);
    // Clears the running flag (and says so); the release that follows ends the thread.
    void (*stop_watcher)(WatcherRuntime& runtime);
    // The status command's reply (JSON text) for the registered watcher, or for none (null).
    Result<std::string> (*status)(const WatcherRuntime* runtime);

    // The folder of its own session files, which an upload may read besides the canonical copies;
    // none when it is not known. Null for a provider whose uploads read the canonical copies only.
    std::optional<std::filesystem::path> (*session_folder)() = nullptr;
    // Makes an entry of a line of its log file that its own tool wrote; null when there are none.
    std::optional<LogEntry> (*read_log_line)(std::string_view line) = nullptr;
    // The one-off copy of its sessions into the canonical cache; null where there is none, and
    // `canonical_migration_announced` where one is announced but not yet made.
    Result<CanonicalMigrationReport> (*migrate_to_canonical)(bool dry_run) = nullptr;
    bool canonical_migration_announced = false;
};

// The status reply of most providers: the running flag with the application's upload counts.
Result<std::string> upload_watcher_status(const WatcherRuntime* runtime);
Result<std::string> serialize_watcher_status(const WatcherStatus& status);

}  // namespace sessalink
