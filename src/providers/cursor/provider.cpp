/*
 * Builds the constant through which the application drives Cursor: display texts and command names
 * beside the functions for projects, scanning, watching and status. The functions are stored, not
 * called, so the chats folder is worked out when it is asked for.
 */
#include "providers/cursor/provider.h"

#include "base/data_dir.h"
#include "base/provider_ids.h"
#include "providers/cursor/projects.h"
#include "providers/cursor/scanner.h"
#include "providers/cursor/watcher.h"

namespace sessalink::providers::cursor {

namespace {

// Without a runtime a default-made status is serialized, so the query also has an answer then.
Result<std::string> cursor_status(const WatcherRuntime* runtime) {
    return serialize_cursor_watcher_status(runtime ? cursor_watcher_status(*runtime) : CursorWatcherStatus{});
}

// Chats are kept in this folder whatever home the settings name.
std::string chats_folder() { return expand_tilde("~/.cursor/chats"); }

}  // namespace

// Designated initializers must keep the member order of ProviderDescription. The extern
// declaration in the included header gives this const object external linkage.
const ProviderDescription provider{
    .id = provider_id::cursor,
    .name = "Cursor",
    .title = "Cursor CLI",
    .start_failure = "Failed to start Cursor watcher: ",
    .commands = {"start_cursor_watcher", "stop_cursor_watcher", "get_cursor_watcher_status"},
    .check = DirectoryCheck::own_folder,
    .own_folder = chats_folder,
    .own_folder_missing =
        "Cannot start watcher: Cursor chats directory '{}' does not exist. Please install Cursor or create a session.",
    .selection_key = SelectionKey::name,
    .starts_in_background = true,
    .list_projects = get_cursor_projects,
    .scan_sessions = scan_cursor_sessions,
    .start_watcher = start_cursor_monitoring,
    .stop_watcher = stop_cursor_monitoring,
    .status = cursor_status,
};

}  // namespace sessalink::providers::cursor
