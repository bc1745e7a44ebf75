/*
 * Helpers that narrow candidate paths and project names to those that are on disk or selected; a
 * path that cannot be examined counts as absent and raises no error.
 */
#include "providers/common/provider_lists.h"

#include <sys/stat.h>

namespace sessalink {
// A link whose target is gone gives false, as does a path behind a folder that may not be
// searched.
bool metadata_readable(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

namespace {

bool is_existing_directory(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<std::filesystem::path> filter_existing_paths(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates) {
        if (metadata_readable(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> join_storage_dirs(const std::vector<std::filesystem::path>& bases) {
    for (const auto& base : bases) {
        // A plain file named "storage" does not count, and the next base is tried.
        auto storage = base / "storage";
        if (is_existing_directory(storage)) return storage;
    }
    return std::nullopt;
}

std::vector<std::string> filter_selected_names(std::vector<std::string> names, const std::set<std::string>& selected) {
    // An empty `selected` removes every name; it does not stand for "no filter".
    std::erase_if(names, [&](const std::string& name) { return !selected.contains(name); });
    return names;
}

std::vector<std::string> existing_project_dirs(std::vector<std::string> names,
                                               const std::filesystem::path& projects_folder) {
    std::erase_if(names, [&](const std::string& name) { return !is_existing_directory(projects_folder / name); });
    return names;
}

}  // namespace sessalink
