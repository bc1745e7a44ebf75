#include "providers/opencode/provider.h"

#include "base/provider_ids.h"
#include "providers/opencode/scanner.h"
#include "providers/opencode/watcher.h"

namespace sessalink::providers::opencode {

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
};

}  // namespace sessalink::providers::opencode
