#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/project_name.h"
#include "records/project_info.h"

namespace sessalink {

// Whether the path's metadata can be read (links followed): what "exists" means to the providers.
bool metadata_readable(const std::filesystem::path& path);

// The first candidate whose metadata can be read (file or folder); later ones are not looked at.
std::optional<std::filesystem::path> filter_existing_paths(const std::vector<std::filesystem::path>& candidates);

// The first base whose "storage" sub-folder is an existing directory, joined with "storage".
std::optional<std::filesystem::path> join_storage_dirs(const std::vector<std::filesystem::path>& bases);

// Newest first; equal times keep their order.
template <typename Time, typename Record>
void sort_projects_newest_first(std::vector<std::pair<Time, Record>>& projects) {
    std::stable_sort(projects.begin(), projects.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
}

template <typename Key>
std::vector<ProjectInfo> collect_project_infos(std::vector<std::pair<Key, ProjectInfo>> projects) {
    std::vector<ProjectInfo> infos;
    infos.reserve(projects.size());
    for (auto& project : projects) infos.push_back(std::move(project.second));
    return infos;
}

// For OpenCode project records (anything with a `worktree` text).
template <typename Project>
std::vector<std::string> collect_opencode_project_names(const std::vector<Project>& projects) {
    std::vector<std::string> names;
    names.reserve(projects.size());
    for (const auto& project : projects) names.push_back(opencode_project_name(project.worktree));
    return names;
}

// Exact, case-sensitive membership; order kept.
std::vector<std::string> filter_selected_names(std::vector<std::string> names, const std::set<std::string>& selected);

// The names (not the joined paths) whose folder under `projects_folder` is an existing directory.
std::vector<std::string> existing_project_dirs(std::vector<std::string> names,
                                               const std::filesystem::path& projects_folder);

}  // namespace sessalink
