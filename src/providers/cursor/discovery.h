#pragma once

// Finding Cursor's chats: `chats/<workspace hash>/<session id>/store.db` under the Cursor home,
// and the workspace paths named by the folders of `projects`.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "providers/cursor/types.h"

namespace sessalink::providers::cursor {

struct CursorSession {
    std::string session_id;  // the chat folder's name
    std::filesystem::path store_path;
    SessionMetadata metadata;
    std::string workspace_hash;
    std::optional<std::string> project_path;
};

// A chat folder that holds a `store.db`, before its store is opened.
struct ChatStore {
    std::string workspace_hash;
    std::string session_id;
    std::filesystem::path store;
};

// Every chat folder with a store, in listing order. "Cursor chats directory not found: {path}"
// when `chats` is missing; a failure to list it is the system's error, a workspace folder that
// cannot be listed is skipped with a warning.
Result<std::vector<ChatStore>> list_chat_stores(const std::filesystem::path& home);

enum class MetadataFault { open, read };

// Opens the chat's store and reads its metadata; a failure is logged as a warning.
std::expected<SessionMetadata, MetadataFault> read_chat_metadata(const ChatStore& chat);

// Every chat whose store opens and whose metadata reads, in listing order.
Result<std::vector<CursorSession>> discover_cursor_sessions(const std::filesystem::path& home);

// The workspace path whose MD5 is the hash: a projects folder's name with its dashes read as
// separators, or, when that path does not exist, with some dashes kept as hyphens where the
// folders on disk say so.
std::optional<std::string> resolve_cursor_project_path(std::string_view workspace_hash,
                                                       const std::filesystem::path& projects);

// The store of the first discovered chat with that id; "Session not found: {id}" otherwise.
Result<std::filesystem::path> find_cursor_session(std::string_view session_id, const std::filesystem::path& home);

}  // namespace sessalink::providers::cursor
