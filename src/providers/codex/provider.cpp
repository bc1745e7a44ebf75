#include "providers/codex/provider.h"

#include "base/provider_ids.h"
#include "providers/codex/projects.h"
#include "providers/codex/scanner.h"
#include "providers/codex/watcher.h"

namespace sessalink::providers::codex {

const ProviderDescription provider{
    .id = provider_id::codex,
    .name = "Codex",
    .title = "Codex",
    .start_failure = "Failed to create Codex watcher: ",
    .commands = {"start_codex_watcher", "stop_codex_watcher", "get_codex_watcher_status"},
    .check = DirectoryCheck::home_on_command,
    .selection_key = SelectionKey::name,
    .list_projects = get_codex_projects,
    .scan_sessions = scan_codex_sessions,
    .start_watcher = start_codex_monitoring,
    .stop_watcher = stop_codex_monitoring,
    .status = upload_watcher_status,
};

}  // namespace sessalink::providers::codex
