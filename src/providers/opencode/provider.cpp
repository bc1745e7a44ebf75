/*
 * Describes OpenCode to the rest of the program as one constant record, joining its names and
 * commands to the scanner, watcher and log functions that do the work.
 */
#include "providers/opencode/provider.h"

#include "base/provider_ids.h"
#include "platform/known_folders.h"
#include "providers/opencode/log_lines.h"
#include "providers/opencode/scanner.h"
#include "providers/opencode/watcher.h"

namespace sessalink::providers::opencode {
namespace {

// Works out the path on each call without checking that the folder exists; it is empty only when
// the local data folder cannot be found.
std::optional<std::filesystem::path> session_folder() {
    auto local = platform::local_app_data_folder();
    if (!local) return std::nullopt;
    return *local / "opencode";
}

}  // namespace

// Designated initialisers have to follow the order in which the fields are declared, so a new one
// cannot be put just anywhere.
const ProviderDescription provider{
    .id = provider_id::opencode,
    .name = "OpenCode",
    .title = "OpenCode",
    .start_failure = "Failed to create OpenCode watcher: ",
    .commands = {"start_opencode_watcher", "stop_opencode_watcher", "get_opencode_watcher_status"},
    .check = DirectoryCheck::home_directory,
    .selection_key = SelectionKey::name,
    .starts_in_background = true,
    .list_projects = get_opencode_projects,
    .scan_sessions = scan_opencode_sessions,
    .start_watcher = start_opencode_monitoring,
    .stop_watcher = stop_opencode_monitoring,
    .status = upload_watcher_status,
    .session_folder = session_folder,
    .read_log_line = read_opencode_log_line,
    .canonical_migration_announced = true,
};

}  // namespace sessalink::providers::opencode
