/*
 * Builds the list of Gemini projects from the folders under `<home>/tmp`, one row per folder.
 * get_gemini_projects loads the registry once and passes it by reference through the loop, where
 * project_name either finds the folder's hash in it or works the project out from its chat files
 * and adds it. The registry is written back once after the loop. A registry that cannot be loaded
 * ends the listing with an error, while one that cannot be saved costs only a warning and the rows
 * are still returned.
 */
#include "providers/gemini/projects.h"

#include <sys/stat.h>

#include <cstdio>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "platform/time_format.h"
#include "platform/utf8_text.h"
#include "providers/common/provider_lists.h"
#include "providers/gemini/project_dir.h"
#include "providers/gemini/registry.h"

namespace sessalink::providers::gemini {
namespace fs = std::filesystem;

namespace {

struct ResolvedProject {
    std::string cwd;
    std::string name;
};

// The first chat file of the project that leads to its directory; files that cannot be read or
// parsed, or that belong to another project, are passed over.
Result<ResolvedProject> resolve_from_sessions(const fs::path& folder, const std::string& hash) {
    const fs::path chats = folder / "chats";
    if (!metadata_readable(chats)) return fail("No chats directory found");
    std::error_code error;
    fs::directory_iterator listing(chats, error);
    if (error) return fail(fmt::format("Failed to read chats directory: {}", error.message()));
    // An error while advancing does not throw; it ends the search, which then fails as if no file
    // had led anywhere.
    for (auto entry = fs::begin(listing); entry != fs::end(listing); entry.increment(error)) {
        if (error) break;
        if (!is_gemini_chat_file_name(entry->path().filename().string())) continue;
        auto text = platform::read_utf8_file(entry->path());
        if (!text) continue;
        auto session = parse_gemini_session_json(*text);
        if (!session || session->project_hash != hash) continue;
        auto directory = resolve_gemini_project_dir(*session, hash);
        if (!directory) continue;
        auto name = project_name_from_path(*directory);
        // A directory without a usable last component ends the search with that error; the
        // remaining files are not tried.
        if (!name) return std::unexpected(std::move(name.error()));
        return ResolvedProject{std::move(*directory), std::move(*name)};
    }
    return fail("Could not determine project info from sessions");
}

std::string project_name(const fs::path& folder, const std::string& hash, GeminiProjectRegistry& registry) {
    if (auto known = registry.projects.find(hash); known != registry.projects.end()) return known->second.name;
    auto resolved = resolve_from_sessions(folder, hash);
    if (!resolved) {
        std::fputs(fmt::format("Warning: Could not resolve project info for {}: {}\n", hash, resolved.error()).c_str(),
                   stderr);
        // The fallback name is not put in the registry, so the next listing reads the project's
        // sessions again.
        return fallback_project_name(hash);
    }
    add_gemini_registry_entry(registry, hash, resolved->cwd, resolved->name);
    return resolved->name;
}

// Of the folder entry itself, a link not followed.
std::optional<platform::UtcTime> modification_time(const fs::path& path) {
    // The time keeps its fraction: tv_sec 10 with tv_nsec 500000000 gives 10.5 seconds after the
    // epoch.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return platform::UtcTime(std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
}

}  // namespace

Result<std::vector<ProjectInfo>> get_gemini_projects(std::string_view home_directory) {
    const fs::path home = expand_tilde(home_directory);
    if (!metadata_readable(home)) return fail(fmt::format("Gemini home directory not found: {}", home.string()));
    const fs::path tmp = home / "tmp";
    if (!metadata_readable(tmp)) return std::vector<ProjectInfo>{};

    auto registry = load_gemini_registry();
    if (!registry) return fail(fmt::format("Failed to load project registry: {}", registry.error()));
    std::error_code error;
    fs::directory_iterator listing(tmp, error);
    if (error) return fail(fmt::format("Failed to read tmp directory: {}", error.message()));

    std::vector<std::pair<platform::UtcTime, ProjectInfo>> found;
    for (auto entry = fs::begin(listing); entry != fs::end(listing); entry.increment(error)) {
        if (error) break;
        const std::string hash = entry->path().filename().string();
        std::error_code type_error;
        // is_directory follows links, so a link to a folder gets a row, although its time below is
        // the link's own. A type that cannot be read counts as no folder. The name must be UTF-8
        // because it goes into the row and, as a key, into the registry's JSON.
        if (hash == "bin" || !entry->is_directory(type_error) || !platform::is_valid_utf8(hash)) continue;
        std::string name = project_name(entry->path(), hash, *registry);
        const auto modified = modification_time(entry->path());
        if (!modified) continue;
        // The time stands beside the row as the sort key, since the row itself holds it only as
        // text.
        found.emplace_back(*modified, ProjectInfo{std::move(name), hash, platform::format_rfc3339_offset(*modified)});
    }
    if (auto saved = save_gemini_registry(*registry); !saved) {
        std::fputs(fmt::format("Warning: Failed to save project registry: {}\n", saved.error()).c_str(), stderr);
    }
    sort_projects_newest_first(found);
    return collect_project_infos(std::move(found));
}

}  // namespace sessalink::providers::gemini
