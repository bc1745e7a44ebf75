/*
 * Gathers the Copilot provider's texts, command names and functions for listing, scanning and
 * watching into one constant description.
 */
#include "providers/copilot/provider.h"

#include "base/provider_ids.h"
#include "providers/copilot/projects.h"
#include "providers/copilot/scanner.h"
#include "providers/copilot/watcher.h"

namespace sessalink::providers::copilot {

// Designated initializers must follow the field order of ProviderDescription. A namespace-scope
// const has internal linkage by default; the extern declaration in the header makes this one
// visible elsewhere.
const ProviderDescription provider{
    .id = provider_id::github_copilot,
    .name = "GitHub Copilot",
    .title = "GitHub Copilot",
    .start_failure = "Failed to create Copilot watcher: ",
    .commands = {"start_copilot_watcher", "stop_copilot_watcher", "get_copilot_watcher_status"},
    .check = DirectoryCheck::home_on_command,
    .selection_key = SelectionKey::name,
    .list_projects = get_copilot_projects,
    .scan_sessions = scan_copilot_sessions,
    .start_watcher = start_copilot_monitoring,
    .stop_watcher = stop_copilot_monitoring,
    .status = upload_watcher_status,
    .canonical_migration_announced = true,
};

}  // namespace sessalink::providers::copilot
