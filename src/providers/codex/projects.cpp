/*
 * Lists the project folders named in Codex's TOML configuration. get_codex_projects finds the
 * Codex home, reads and parses config.toml, keeps the keys of its `projects` table that exist on
 * disk, and sorts them by modification time. A missing home or an unreadable configuration is an
 * error, while a single unusable project is just skipped.
 */
#include "providers/codex/projects.h"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/data_dir.h"
#include "platform/json_strict.h"
#include "platform/known_folders.h"
#include "platform/line_reader.h"
#include "platform/path_component.h"
#include "platform/regular_file.h"
#include "platform/time_format.h"
#include "providers/common/provider_lists.h"

namespace sessalink::providers::codex {
namespace fs = std::filesystem;

namespace {

// The length limit and the UTF-8 check come before the TOML parser sees the text.
Result<std::string> read_text(const fs::path& file) {
    auto contents = platform::read_regular_file(file, platform::longest_line());
    if (!contents) return contents;
    if (!platform::json::is_valid_utf8(*contents)) return fail(std::string(platform::json::kInvalidUtf8));
    return contents;
}

Result<toml::table> read_projects_table(const std::string& text) {
    toml::table root;
    // toml++ reports syntax faults by throwing here; the exception is turned into a Result so that
    // none leaves this function.
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        const auto& at = error.source().begin;
        return fail(fmt::format("{} at line {} column {}", error.description(), at.line, at.column));
    }
    const toml::node* projects = root.get("projects");
    // A configuration without `projects` is valid and gives an empty table; a `projects` of
    // another type is an error.
    if (!projects) return toml::table{};
    if (!projects->is_table()) return fail("invalid type for `projects`: expected a table");
    return *projects->as_table();
}

platform::UtcTime modification_time(const std::string& path) {
    struct stat info {};
    // A folder that vanishes after the caller's own check gets the default time instead of failing
    // the list.
    if (::stat(path.c_str(), &info) != 0) return platform::UtcTime{};
    return platform::UtcTime(std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
}

}  // namespace

Result<std::vector<ProjectInfo>> get_codex_projects(std::string_view home_directory) {
    std::vector<fs::path> candidates{expand_tilde(home_directory)};
    if (auto home = platform::home_folder()) candidates.push_back(*home / ".codex");
    const auto codex_home = filter_existing_paths(candidates);
    if (!codex_home) return fail(fmt::format("Codex home directory not found. Tried: {}", home_directory));

    const fs::path config_file = *codex_home / "config.toml";
    struct stat info {};
    if (::stat(config_file.c_str(), &info) != 0) return std::vector<ProjectInfo>{};
    auto text = read_text(config_file);
    if (!text) return fail(fmt::format("Failed to read Codex config: {}", text.error()));
    auto projects = read_projects_table(*text);
    if (!projects) return fail(fmt::format("Failed to parse Codex config: {}", projects.error()));

    std::vector<std::pair<platform::UtcTime, ProjectInfo>> found;
    // The key is the folder's path and its settings are not used: [projects."/home/a/app"] gives
    // the path /home/a/app, named app.
    for (const auto& [key, settings] : *projects) {
        const std::string path(platform::trim_unicode(key.str()));
        if (path.empty() || ::stat(path.c_str(), &info) != 0) continue;
        const auto name = platform::last_path_component(path);
        if (!name || name->empty()) continue;
        const platform::UtcTime modified = modification_time(path);
        // The time is kept beside the record because sorting needs the value, while the record
        // holds only its text.
        found.emplace_back(modified, ProjectInfo{std::string(*name), path, platform::format_rfc3339_offset(modified)});
    }
    sort_projects_newest_first(found);
    return collect_project_infos(std::move(found));
}

}  // namespace sessalink::providers::codex
