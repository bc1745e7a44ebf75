/*
 * Lists the Copilot projects: one for each trusted folder with a usable name, in configured order,
 * or a single project covering session-state when there are none. The home directory is looked up
 * first and its absence is an error, yet the trusted folders come from load_copilot_config and not
 * from that directory, which otherwise serves only the fallback. Modification times give each
 * project its date, with the current time wherever none can be read.
 */
#include "providers/copilot/projects.h"

#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "platform/path_component.h"
#include "platform/time_format.h"
#include "platform/utf8_text.h"
#include "providers/common/provider_lists.h"
#include "providers/copilot/parser.h"

namespace sessalink::providers::copilot {
namespace fs = std::filesystem;

namespace {

std::optional<platform::UtcTime> modification_time(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return platform::UtcTime(std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
}

std::optional<fs::path> copilot_home(std::string_view home_directory) {
    std::vector<fs::path> candidates{expand_tilde(home_directory)};
    // An expansion that gives "~" back found no user home; joining it would make a relative path
    // named "~/.copilot".
    if (const std::string user_home = expand_tilde("~"); user_home != "~")
        candidates.push_back(fs::path(user_home) / ".copilot");
    return filter_existing_paths(candidates);
}

// A config that fails to load gives an empty list after the warning, so the caller goes on to the
// fallback project instead of failing.
std::vector<std::string> trusted_folders() {
    auto config = load_copilot_config();
    if (config) return std::move(config->trusted_folders);
    std::fputs(fmt::format("Warning: Failed to load copilot config: {}\n", config.error()).c_str(), stderr);
    return {};
}

Result<std::vector<ProjectInfo>> fallback_project(const fs::path& home) {
    const fs::path folder = home / "session-state";
    if (!metadata_readable(folder)) return std::vector<ProjectInfo>{};
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) return fail(fmt::format("Failed to read session directory: {}", error.message()));
    std::optional<platform::UtcTime> latest;
    for (auto entry = fs::begin(listing); entry != fs::end(listing); entry.increment(error)) {
        if (error) break;
        // Takes the entry's own time: events appended to an events.jsonl leave the time of its
        // session folder unchanged, while a flat `<id>.jsonl` shows its last write.
        if (auto modified = modification_time(entry->path()); modified && (!latest || *modified > *latest)) {
            latest = modified;
        }
    }
    return std::vector<ProjectInfo>{{std::string(kFallbackProject), platform::to_valid_utf8(folder.string()),
                                     platform::format_rfc3339_offset(latest.value_or(platform::now_utc()))}};
}

}  // namespace

Result<std::vector<ProjectInfo>> get_copilot_projects(std::string_view home_directory) {
    const auto home = copilot_home(home_directory);
    if (!home) return fail(fmt::format("GitHub Copilot home directory not found. Tried: {}", home_directory));

    std::vector<ProjectInfo> projects;
    for (const std::string& trusted : trusted_folders()) {
        const std::string folder = expand_tilde(trusted);
        const auto name = platform::last_path_component(folder);
        // An invalid name drops the folder, whereas an invalid path is only converted to valid
        // UTF-8 below.
        if (!name || name->empty() || !platform::is_valid_utf8(*name)) continue;
        const auto modified = modification_time(folder).value_or(platform::now_utc());
        projects.push_back(
            {std::string(*name), platform::to_valid_utf8(folder), platform::format_rfc3339_offset(modified)});
    }
    if (!projects.empty()) return projects;
    return fallback_project(*home);
}

}  // namespace sessalink::providers::copilot
