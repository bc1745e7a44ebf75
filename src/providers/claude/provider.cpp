/*
 * Fills in the table of texts, settings and functions that describes Claude Code as a provider;
 * the work itself is done by the scanner and watcher functions it points to.
 */
#include "providers/claude/provider.h"

#include "base/provider_ids.h"
#include "platform/known_folders.h"
#include "providers/claude/scanner.h"
#include "providers/claude/watcher.h"

namespace sessalink::providers::claude {
namespace {

std::optional<std::filesystem::path> session_folder() {
    auto home = platform::home_folder();
    if (!home) return std::nullopt;
    return *home / ".claude";
}

}  // namespace

// A const at namespace scope is private to its source file unless declared extern first, so the
// include of provider.h is what lets other files link to this.
const ProviderDescription provider{
    .id = provider_id::claude_code,
    .name = "Claude Code",
    .title = "Claude Code",
    .start_failure = "Failed to create Claude watcher: ",
    .commands = {"start_claude_watcher", "stop_claude_watcher", "get_claude_watcher_status"},
    .check = DirectoryCheck::home_directory,
    .selection_key = SelectionKey::name,
    .list_projects = get_claude_projects,
    .scan_sessions = scan_claude_sessions,
    .start_watcher = start_claude_monitoring,
    .stop_watcher = stop_claude_monitoring,
    .status = upload_watcher_status,
    .session_folder = session_folder,
};

}  // namespace sessalink::providers::claude
