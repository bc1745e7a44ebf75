/*
 * Turns the chat stores under the Cursor home into a project list with one entry per name. Each
 * chat's metadata and resolved workspace path give a candidate, a map keyed by name keeps the
 * newest, and the survivors are sorted by date. Only a failure to list the stores fails the call.
 */
#include "providers/cursor/projects.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "platform/time_format.h"
#include "providers/cursor/discovery.h"

namespace sessalink::providers::cursor {
namespace fs = std::filesystem;
namespace {

std::string fallback_name(std::string_view session_id) {
    // Eight characters, not bytes: the id is UTF-8.
    std::size_t end = 0;
    // Each round takes a lead byte and then its continuation bytes, those of the form 10xxxxxx: a
    // two-byte "é" counts once. A shorter id is used whole.
    for (int characters = 0; characters < 8 && end < session_id.size(); ++characters) {
        do ++end;
        while (end < session_id.size() && (static_cast<unsigned char>(session_id[end]) & 0xC0) == 0x80);
    }
    return fmt::format("Cursor Session ({})", session_id.substr(0, end));
}

// A creation time that cannot be represented shows as the current time.
std::string created_text(std::int64_t created_at_ms) {
    return platform::format_rfc3339_offset(platform::from_epoch_millis(created_at_ms).value_or(platform::now_utc()));
}

}  // namespace

Result<std::vector<ProjectInfo>> get_cursor_projects(std::string_view home_directory) {
    const fs::path home = expand_tilde(home_directory);
    auto stores = list_chat_stores(home);
    if (!stores) return std::unexpected(std::move(stores.error()));

    // The newest chat of each name; an equal time keeps the chat met first.
    std::map<std::string, ProjectInfo, std::less<>> newest;
    const auto keep = [&](ProjectInfo project) {
        // Passes a copy, so that `project` is still whole for the comparison and the move below.
        auto [held, inserted] = newest.try_emplace(project.name, project);
        if (!inserted && project.lastModified > held->second.lastModified) held->second = std::move(project);
    };
    for (const ChatStore& chat : *stores) {
        auto metadata = read_chat_metadata(chat);
        if (!metadata) {
            // A store that opened but did not read still gets an entry under its fallback name;
            // one that did not open gets none.
            if (metadata.error() == MetadataFault::read) {
                keep({fallback_name(chat.session_id), chat.session_id,
                      platform::format_rfc3339_offset(platform::now_utc())});
            }
            continue;
        }
        auto project_path = resolve_cursor_project_path(chat.workspace_hash, home / "projects");
        keep({cursor_project_name(project_path, *metadata), chat.session_id, created_text(metadata->createdAt)});
    }

    std::vector<ProjectInfo> projects;
    projects.reserve(newest.size());
    for (auto& [name, project] : newest) projects.push_back(std::move(project));
    // The map hands the projects over in name order, and a stable sort keeps that order among
    // equal dates.
    std::stable_sort(projects.begin(), projects.end(),
                     [](const ProjectInfo& a, const ProjectInfo& b) { return a.lastModified > b.lastModified; });
    return projects;
}

}  // namespace sessalink::providers::cursor
