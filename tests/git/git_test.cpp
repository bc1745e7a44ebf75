#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "git/global_ignore.h"
#include "git/handles.h"
#include "support/temp_home.h"

namespace sessalink::git {
namespace {

namespace fs = std::filesystem;

void append_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::app) << text;
}

fs::path new_repository(const fs::path& dir) {
    ensure_initialised();
    git_repository* raw = nullptr;
    if (git_repository_init(&raw, dir.c_str(), 0) != 0) throw std::runtime_error(last_error());
    const Repository created(raw);
    return dir;
}

std::string config_with_excludes(const std::string& file) { return "[core]\n\texcludesFile = " + file + "\n"; }

TEST(GlobalIgnore, WithoutASettingIsTheIgnoreFileOfTheConfigurationFolder) {
    TempHome home;
    EXPECT_EQ(global_ignore_file(home.path().string()), home.path() / ".config/git/ignore");
}

TEST(GlobalIgnore, TakesTheSettingOfTheClosestConfigurationAndExpandsTheHomeFolder) {
    struct Case {
        const char* name;
        const char* user_value;        // in ~/.gitconfig, when set
        const char* repository_value;  // in the repository's own configuration, when set
        fs::path expected;             // under the home folder unless absolute
    };
    const Case cases[] = {
        {"configuration folder alone", nullptr, nullptr, "xdg-ignores"},
        {"user file over configuration folder", "~/ignores", nullptr, "ignores"},
        {"the home folder itself", "~", nullptr, ""},
        {"absolute path kept", "/srv/ignores", nullptr, "/srv/ignores"},
        {"repository over user file", "~/ignores", "~/repo-ignores", "repo-ignores"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const fs::path repo = new_repository(home.path() / "repo");
        fs::create_directories(repo / "sub");
        append_file(home.path() / ".config/git/config", config_with_excludes("~/xdg-ignores"));
        if (c.user_value) append_file(home.path() / ".gitconfig", config_with_excludes(c.user_value));
        if (c.repository_value) append_file(repo / ".git/config", config_with_excludes(c.repository_value));
        const fs::path expected = c.expected.empty() ? home.path() : home.path() / c.expected;
        EXPECT_EQ(global_ignore_file((repo / "sub").string()), expected);
    }
}

TEST(GlobalIgnore, ReadsTheEnvironmentOnEveryCall) {
    TempHome first;
    append_file(first.path() / ".gitconfig", config_with_excludes("~/ignores"));
    EXPECT_EQ(global_ignore_file(first.path().string()), first.path() / "ignores");
    TempHome second;
    EXPECT_EQ(global_ignore_file(second.path().string()), second.path() / ".config/git/ignore");
}

TEST(Repositories, OpeningNeedsTheExactFolderWhileDiscoveringSearchesParents) {
    TempHome home;
    const fs::path repo = new_repository(home.path() / "repo");
    fs::create_directories(repo / "a/b");

    EXPECT_TRUE(open_repository(repo.string()));
    const auto nested = open_repository((repo / "a/b").string());
    ASSERT_FALSE(nested);
    EXPECT_FALSE(nested.error().empty());

    const Repository found = discover_repository((repo / "a/b").string());
    ASSERT_TRUE(found);
    EXPECT_EQ(fs::canonical(git_repository_workdir(found.get())), fs::canonical(repo));

    const fs::path outside = home.path() / "outside";
    fs::create_directories(outside);
    EXPECT_FALSE(discover_repository(outside.string()));
}

}  // namespace
}  // namespace sessalink::git
