/*
 * Checks how repositories are opened and discovered, which global ignore file applies to a folder,
 * and how include paths are read from configuration text. Apart from the include parsing, the
 * tests work on real files in a temporary home folder, where new_repository creates a repository
 * and append_file adds settings to it. The FIFO test also changes a search path that libgit2 keeps
 * for the whole process, and puts it back at the end of a case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "git/config_files.h"
#include "git/global_ignore.h"
#include "git/handles.h"
#include "support/fifo_release.h"
#include "support/temp_home.h"

namespace sessalink::git {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Appending keeps what git_repository_init has already written to .git/config, so a case only adds
// its own section. Missing parent folders are created first.
void append_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::app) << text;
}

// Creates a repository with a working folder (the 0 means not bare) and returns its path. libgit2
// has to be initialised before its first call. The wrapper owns the raw handle and frees it on
// return, so the callers open the repository again by path.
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
    // No repository is created here, so the lookup has to cope with a folder that belongs to none.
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
        // The configuration folder's file is written in each case. With no other setting it
        // decides; in the rest its value must lose to the user's file, and that one in turn to the
        // repository's own.
        append_file(home.path() / ".config/git/config", config_with_excludes("~/xdg-ignores"));
        if (c.user_value) append_file(home.path() / ".gitconfig", config_with_excludes(c.user_value));
        if (c.repository_value) append_file(repo / ".git/config", config_with_excludes(c.repository_value));
        // Joining with an empty path would add a trailing separator, which makes the paths
        // unequal, so the home folder itself is handled apart. Joining with an absolute path
        // yields that path alone, so /srv/ignores stays as it is.
        const fs::path expected = c.expected.empty() ? home.path() : home.path() / c.expected;
        // The question is asked from a subfolder, so the repository's setting counts only if the
        // repository is found through the parents.
        EXPECT_EQ(global_ignore_file((repo / "sub").string()), expected);
    }
}

TEST(GlobalIgnore, ReadsTheEnvironmentOnEveryCall) {
    TempHome first;
    append_file(first.path() / ".gitconfig", config_with_excludes("~/ignores"));
    EXPECT_EQ(global_ignore_file(first.path().string()), first.path() / "ignores");
    // The second home has no .gitconfig, so the answer must change within the same process; a
    // value kept from the first call would still point into the first home.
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
    // libgit2 returns the working folder with a trailing slash, and the temporary path may contain
    // symbolic links, so both sides are made canonical before they are compared.
    EXPECT_EQ(fs::canonical(git_repository_workdir(found.get())), fs::canonical(repo));

    const fs::path outside = home.path() / "outside";
    fs::create_directories(outside);
    EXPECT_FALSE(discover_repository(outside.string()));
}

TEST(ConfigFiles, IncludePathsAreReadAsGitReadsThem) {
    struct Case {
        const char* text;
        std::vector<std::string> paths;
    };
    // Section and key names match in any letter case, and a path key outside an include section is
    // ignored. A comment or trailing blanks end an unquoted value, while quotes keep blanks and
    // allow escapes. A backslash at the end of a line joins the next one, so g and h become "gh".
    // A ] inside a quoted condition does not close the section header.
    const Case cases[] = {
        {"[include]\n\tpath = a\n", {"a"}},
        {"[includeIf \"gitdir:~/w/\"]\n\tpath = ~/b\n[core]\n\tpath = not-an-include\n", {"~/b"}},
        {"[Include] PATH=c ; comment\n", {"c"}},
        {"[include]\n path = \"d e\\\\f\\\"\" # comment\n", {"d e\\f\""}},
        {"[include]\n path = g\\\nh  \n", {"gh"}},
        {"[includeIf \"onbranch:]x\"] path = i\n", {"i"}},
        {"# [include]\n[user]\n\tpath = j\n\tname = k\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(include_paths(c.text), c.paths);
    }
}

// A FIFO among the repository's or the user's configuration files, or among the files they
// include, fails the opening at once, naming it; libgit2 itself would wait on it for good.
TEST(Repositories, AConfigurationFileThatIsAFifoFailsAtOnce) {
    struct Case {
        const char* name;
        const char* repository_config;  // appended to .git/config
        const char* user_config;        // ~/.gitconfig, when set
        const char* fifo;               // under the home folder
    };
    // Relative include paths start at the folder of the file that includes them: "../extra" in
    // repo/.git/config is repo/extra, and "user-extra" in ~/.gitconfig lies in the home folder.
    // The condition "gitdir:/" covers every absolute path, so it holds for this repository.
    const Case cases[] = {
        {"the repository's own file", nullptr, nullptr, "repo/.git/config"},
        {"included by the repository's file", "[include]\n\tpath = ../extra\n", nullptr, "repo/extra"},
        {"included conditionally", "[includeIf \"gitdir:/\"]\n\tpath = ~/cond\n", nullptr, "cond"},
        {"included by the user's file", nullptr, "[include]\n\tpath = user-extra\n", "user-extra"},
        {"the user's file", nullptr, nullptr, ".gitconfig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        // libgit2 keeps the home folder it first saw; here it looks in this one.
        ensure_initialised();
        git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home.path().c_str());
        const fs::path repo = new_repository(home.path() / "repo");
        if (c.repository_config) append_file(repo / ".git/config", c.repository_config);
        if (c.user_config) append_file(home.path() / ".gitconfig", c.user_config);
        const fs::path fifo = home.path() / c.fifo;
        // In the first case a regular file already stands at this path, and mkfifo fails on a name
        // that exists. Where there is nothing to remove, the call is no error.
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

        // The three results start out with values the checks below reject, so a call that never
        // assigned its result could not pass.
        Result<Repository> opened = Repository();
        bool discovered = true;
        std::optional<fs::path> ignore_file;
        // Opening a FIFO for reading blocks until a writer appears, so the calls run inside a
        // helper that knows the FIFO's path instead of directly in the test.
        ASSERT_TRUE(testing::returns_despite_fifos(
            [&] {
                opened = open_repository(repo.string());
                discovered = discover_repository(repo.string()) != nullptr;
                ignore_file = global_ignore_file(repo.string());
            },
            {fifo}));
        ASSERT_FALSE(opened);
        EXPECT_THAT(opened.error(),
                    AllOf(HasSubstr(fifo.filename().string()), EndsWith(": not a regular file (a FIFO)")));
        EXPECT_FALSE(discovered);
        // The ignore lookup does not report the FIFO; it falls back to the default place in the
        // configuration folder.
        EXPECT_EQ(ignore_file, home.path() / ".config/git/ignore");
        // A null path makes libgit2 return to its default search path, so later tests do not look
        // in this case's home folder.
        git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, nullptr);
    }
}

}  // namespace
}  // namespace sessalink::git
