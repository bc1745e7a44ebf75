#include "providers/cursor/provider.h"

#include "providers/cursor/projects.h"
#include "providers/cursor/scanner.h"
#include "providers/cursor/watcher.h"

namespace sessalink::providers::cursor {

namespace {

// The count of chats active within the hour, in place of the upload counts.
WatcherStatusReply cursor_status(const WatcherRuntime* runtime) {
    return runtime ? cursor_watcher_status(*runtime) : CursorWatcherStatus{};
}

}  // namespace

const ProviderDescription provider{
    .id = "cursor",
    .name = "Cursor",
    .start_failure = "Failed to start Cursor watcher: ",
    .commands = {"start_cursor_watcher", "stop_cursor_watcher", "get_cursor_watcher_status"},
    .check = DirectoryCheck::cursor_chats,
    .selection_key = SelectionKey::name,
    .starts_in_background = true,
    .list_projects = get_cursor_projects,
    .scan_sessions = scan_cursor_sessions,
    .start_watcher = start_cursor_monitoring,
    .stop_watcher = stop_cursor_monitoring,
    .status = cursor_status,
};

}  // namespace sessalink::providers::cursor
