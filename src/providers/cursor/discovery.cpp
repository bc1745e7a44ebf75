/*
 * Walks the chats folder two levels deep to list stores, reads each store's metadata, and finds
 * the workspace path behind a folder's hash. A hash cannot be turned back into a path, so
 * candidate paths are built from the names in the projects folder and hashed until one matches.
 * Failing to list the chats folder fails the call, while a bad workspace folder or store costs
 * only its own chats. The listing and metadata steps can also be used on their own by callers that
 * treat faults differently.
 */
#include "providers/cursor/discovery.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "logs/app_log.h"
#include "logs/unchanged_failures.h"
#include "platform/digest.h"
#include "platform/folder_listing.h"
#include "platform/utf8_text.h"
#include "providers/common/skipped_files.h"
#include "providers/cursor/db.h"

namespace sessalink::providers::cursor {
namespace fs = std::filesystem;
namespace {

const Logger cursor_log{"sessalink_desktop::providers::cursor"};

// The status follows links, so a dangling link counts as missing; errors go into a local code that
// is dropped instead of being thrown.
bool path_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::status(path, error));
}

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// The sub-folders of a folder in listing order; a listing or entry failure is the system's error.
Result<std::vector<fs::path>> sub_folders(const fs::path& folder) {
    auto entries = platform::list_folder(folder);
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::vector<fs::path> folders;
    // A folder reached again through a link holds the same chats.
    for (const fs::directory_entry& entry : platform::one_entry_per_real_file(std::move(*entries))) {
        std::error_code type_error;
        // An entry whose type does not read counts as no folder and is left out, without failing
        // the listing.
        if (entry.is_directory(type_error)) folders.push_back(entry.path());
    }
    return folders;
}

// The result may differ from the name on disk when that is not valid UTF-8, so files must be
// opened through the stored path, not one rebuilt from this text.
std::string name_of(const fs::path& path) { return platform::to_valid_utf8(path.filename().native()); }

bool hashes_to(const std::string& candidate, std::string_view hash) { return platform::md5_hex(candidate) == hash; }

// Tries every reading of the dash-separated parts in which a dash is a separator only where the
// folder before it exists; the first existing path with the hash wins.
class GuidedDecoding {
public:
    // Splits at every dash and keeps empty parts: "a--b" gives "a", "" and "b", and an empty name
    // gives one empty part, so `parts_.front()` exists. Both arguments are kept as views and must
    // outlive the object.
    GuidedDecoding(std::string_view name, std::string_view hash) : hash_(hash) {
        std::size_t start = 0;
        for (std::size_t dash = name.find('-'); dash != std::string_view::npos; dash = name.find('-', start)) {
            parts_.push_back(name.substr(start, dash - start));
            start = dash + 1;
        }
        parts_.push_back(name.substr(start));
    }

    std::optional<std::string> find() { return search("", std::string(parts_.front()), 1); }

private:
    // `component` is the folder name being built under `parent`, and `next` the part to place
    // after it. For "home-me-my-app" with /home/me on disk but no /home/me/my, the first two
    // dashes become separators and the third stays, giving /home/me/my-app. Each call places one
    // part, so the recursion ends.
    std::optional<std::string> search(const std::string& parent, const std::string& component, std::size_t next) {
        const std::string path = parent + "/" + component;
        if (next == parts_.size()) {
            // With all parts placed, the path must both exist and match the hash; otherwise the
            // callers above go on with their other readings.
            if (path_exists(path) && hashes_to(path, hash_)) return path;
            return std::nullopt;
        }
        // The folder test cuts off branches that cannot exist, where trying both readings of every
        // dash would double the work per dash. An empty component is excluded because `parent/`
        // would itself pass as a folder.
        if (!component.empty() && is_folder(path)) {
            if (auto found = search(path, std::string(parts_[next]), next + 1)) return found;
        }
        // Reached when the dash cannot be a separator and also when that reading found nothing, so
        // the hyphen reading is the fallback at each level.
        return search(parent, component + "-" + std::string(parts_[next]), next + 1);
    }

    std::string_view hash_;
    std::vector<std::string_view> parts_;
};

}  // namespace

Result<std::vector<ChatStore>> list_chat_stores(const fs::path& home) {
    const fs::path chats = home / "chats";
    if (!path_exists(chats)) return fail(fmt::format("Cursor chats directory not found: {}", chats.string()));
    auto workspaces = sub_folders(chats);
    if (!workspaces) return std::unexpected(std::move(workspaces.error()));
    std::vector<ChatStore> stores;
    for (const fs::path& workspace : *workspaces) {
        auto chat_folders = sub_folders(workspace);
        if (!chat_folders) {
            cursor_log.warn(platform::unreadable_folder_warning(workspace, chat_folders.error()));
            continue;
        }
        for (const fs::path& chat : *chat_folders) {
            fs::path store = chat / "store.db";
            // A chat folder without a store is passed over silently.
            if (!path_exists(store)) continue;
            stores.push_back({name_of(workspace), name_of(chat), std::move(store)});
        }
    }
    return stores;
}

std::expected<SessionMetadata, MetadataFault> read_chat_metadata(const ChatStore& chat) {
    // Every notification of any store reads all of them again: a broken store is logged once
    // until it changes.
    static UnchangedFailures reported;
    // The skipped file is noted on every call; only the log line is held back for a repeated
    // failure.
    const auto warn = [&](const std::string& message) {
        note_skipped_file(message);
        if (reported.first_report(chat.store, message)) cursor_log.warn(message);
    };
    auto store = open_cursor_store(chat.store);
    if (!store) {
        warn(fmt::format("Failed to open database for session {}: {}", chat.session_id, store.error()));
        return std::unexpected(MetadataFault::open);
    }
    auto metadata = read_cursor_session_metadata(*store);
    if (!metadata) {
        warn(fmt::format("Failed to read metadata for session {}: {}", chat.session_id, metadata.error()));
        return std::unexpected(MetadataFault::read);
    }
    return std::move(*metadata);
}

Result<std::vector<CursorSession>> discover_cursor_sessions(const fs::path& home) {
    auto stores = list_chat_stores(home);
    if (!stores) return std::unexpected(std::move(stores.error()));
    std::vector<CursorSession> sessions;
    for (ChatStore& chat : *stores) {
        auto metadata = read_chat_metadata(chat);
        if (!metadata) continue;
        // Has to come before the push, which moves the workspace hash out of `chat`. The projects
        // folder is scanned anew for each chat.
        auto project = resolve_cursor_project_path(chat.workspace_hash, home / "projects");
        sessions.push_back({std::move(chat.session_id), std::move(chat.store), std::move(*metadata),
                            std::move(chat.workspace_hash), std::move(project)});
    }
    return sessions;
}

// Tries the cheap reading of each folder first: "home-me-app" becomes "/home/me/app". An error
// while listing ends the loop and gives none, the same as no match.
std::optional<std::string> resolve_cursor_project_path(std::string_view workspace_hash, const fs::path& projects) {
    if (!path_exists(projects)) return std::nullopt;
    std::error_code error;
    fs::directory_iterator it(projects, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code type_error;
        if (!it->is_directory(type_error)) continue;
        const std::string name = it->path().filename().native();
        if (!platform::is_valid_utf8(name)) continue;
        std::string plain = "/" + name;
        std::replace(plain.begin(), plain.end(), '-', '/');
        // The hash alone decides here, so a workspace since removed from disk still resolves; the
        // guided search accepts existing paths only.
        if (hashes_to(plain, workspace_hash)) return plain;
        // The guided search asks the disk about many paths, so it runs only where the plain
        // reading names nothing.
        if (path_exists(plain) || name.empty()) continue;
        if (auto guided = GuidedDecoding(name, workspace_hash).find()) return guided;
    }
    return std::nullopt;
}

// Goes through full discovery, so a chat whose metadata does not read is not found even though its
// store exists.
Result<fs::path> find_cursor_session(std::string_view session_id, const fs::path& home) {
    auto sessions = discover_cursor_sessions(home);
    if (!sessions) return std::unexpected(std::move(sessions.error()));
    for (CursorSession& session : *sessions) {
        if (session.session_id == session_id) return std::move(session.store_path);
    }
    return fail(fmt::format("Session not found: {}", session_id));
}

}  // namespace sessalink::providers::cursor
