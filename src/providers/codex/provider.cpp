/*
 * Gathers Codex's names, command names and functions into one constant description, through which
 * code that works with providers can reach them. Only session_folder is written here; the other
 * functions come from the included headers.
 */
#include "providers/codex/provider.h"

#include "base/provider_ids.h"
#include "platform/known_folders.h"
#include "providers/codex/canonical_migration.h"
#include "providers/codex/log_lines.h"
#include "providers/codex/projects.h"
#include "providers/codex/scanner.h"
#include "providers/codex/watcher.h"

namespace sessalink::providers::codex {
namespace {

// Builds the path without checking that the folder exists; nothing means the home folder is
// unknown.
std::optional<std::filesystem::path> session_folder() {
    auto home = platform::home_folder();
    if (!home) return std::nullopt;
    return *home / ".codex";
}

}  // namespace

// Designated initializers must keep the order in which ProviderDescription declares its members.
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
    .session_folder = session_folder,
    .read_log_line = read_codex_log_line,
    .migrate_to_canonical = migrate_codex_to_canonical,
};

}  // namespace sessalink::providers::codex
