/*
 * Checks the list helpers that providers share, with real files in a temporary folder where
 * existence matters and plain values elsewhere.
 */
#include <gtest/gtest.h>

#include "providers/common/provider_lists.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink {
namespace {

namespace fs = std::filesystem;

TEST(ProviderLists, FirstExistingPathAndStorageFolder) {
    TempDir dir;
    write_text_file(dir.path() / "third", "");
    EXPECT_EQ(filter_existing_paths({dir.path() / "first", dir.path() / "second", dir.path() / "third"}),
              dir.path() / "third");
    EXPECT_EQ(filter_existing_paths({dir.path() / "none"}), std::nullopt);

    fs::create_directories(dir.path() / "b" / "storage");
    // The first candidate has a "storage" that is a file, so it is passed over for the second.
    write_text_file(dir.path() / "a" / "storage", "a file, not a folder");
    EXPECT_EQ(join_storage_dirs({dir.path() / "a", dir.path() / "b"}), dir.path() / "b" / "storage");
}

TEST(ProviderLists, SortNewestFirstIsStable) {
    std::vector<std::pair<int, ProjectInfo>> projects{
        {1, {"old", "", ""}}, {5, {"tie-first", "", ""}}, {9, {"new", "", ""}}, {5, {"tie-second", "", ""}}};
    // The two projects with key 5 must keep their input order.
    sort_projects_newest_first(projects);
    std::vector<std::string> names;
    for (const auto& project : collect_project_infos(projects)) names.push_back(project.name);
    EXPECT_EQ(names, (std::vector<std::string>{"new", "tie-first", "tie-second", "old"}));
}

TEST(ProviderLists, OpencodeNamesAndNameFilters) {
    struct Project {
        std::string worktree;
    };
    // A trailing slash does not change the name, and repeated names stay. A bare root or a name
    // that is not UTF-8 becomes "unknown".
    EXPECT_EQ(collect_opencode_project_names(std::vector<Project>{
                  {"/home/u/app"}, {"/home/u/app/"}, {"/"}, {"C:\\"}, {"C:\\work\\tool"}, {"/x/bad\xff"}}),
              (std::vector<std::string>{"app", "app", "unknown", "unknown", "tool", "unknown"}));

    // Case counts, so "B" and "b" do not match.
    EXPECT_EQ(filter_selected_names({"a", "B", "c"}, {"a", "b", "c"}), (std::vector<std::string>{"a", "c"}));

    TempDir dir;
    fs::create_directories(dir.path() / "p1");
    // An entry must be a folder: the file p2 drops out like the missing p3.
    write_text_file(dir.path() / "p2", "");
    EXPECT_EQ(existing_project_dirs({"p1", "p2", "p3"}, dir.path()), (std::vector<std::string>{"p1"}));
}

}  // namespace
}  // namespace sessalink
