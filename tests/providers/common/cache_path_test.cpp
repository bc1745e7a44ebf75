/*
 * Checks how the path of a session's copy is built: data folder, sessions, provider, project
 * folder, then the id as file name. The project's name is found from the working folder and made
 * fit for a folder name first. The tests also look at the disk, because a successful call creates
 * the project folder, while a refusal for a bad id, name or working folder must create nothing.
 */
#include <string>

#include <gtest/gtest.h>

#include "projects/project_metadata.h"
#include "providers/common/cache_path.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink {
namespace {

namespace fs = std::filesystem;

TEST(ProjectFolderName, ReplacesUnsafeCharactersAndTrimsHyphens) {
    struct Case {
        std::string name, folder;
    };
    // Each unsafe character becomes one hyphen and runs are kept, so two spaces give two hyphens.
    // Hyphens at the ends are then cut, which leaves nothing of "--" or of a name made up of
    // unsafe characters.
    for (const Case& c : {Case{"demo app", "demo-app"}, Case{"a/b", "a-b"}, Case{"a:b", "a-b"},
                          Case{"two  spaces", "two--spaces"}, Case{"-edge-", "edge"}, Case{"@acme/tool", "@acme-tool"},
                          Case{"<|>\"?*", ""}, Case{"--", ""}, Case{"名前 x", "名前-x"}, Case{"a\\b", "a-b"}}) {
        EXPECT_EQ(project_folder_name(c.name), c.folder) << c.name;
    }
}

class CanonicalCachePath : public ::testing::Test {
protected:
    // Rewrites the same package.json on each call, so a loop can change the project's name while
    // the folder stays proj.
    fs::path project(const std::string& package_name) {
        fs::path cwd = home_.path() / "work" / "proj";
        write_text_file(cwd / "package.json", R"({"name":")" + package_name + R"("})");
        return cwd;
    }
    fs::path provider_folder() const { return home_.data_dir() / "sessions" / "claude-code"; }

    TempHome home_;
};

TEST_F(CanonicalCachePath, PathUnderProjectFolderAndFolderCreated) {
    std::string cwd = project("demo app").string();
    auto path = canonical_cache_path("claude-code", cwd, "s1");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, provider_folder() / "demo-app" / "s1.jsonl");
    EXPECT_TRUE(fs::is_directory(provider_folder() / "demo-app"));
    // Just the folder is made; writing the file is left to the caller.
    EXPECT_FALSE(fs::exists(*path));
    EXPECT_EQ(canonical_cache_path("claude-code", cwd, "s1"), path);  // again: same path, no error
}

TEST_F(CanonicalCachePath, ANameThatGivesNoFolderTakesTheWorkingFoldersOwn) {
    // "::" turns into hyphens and is trimmed to nothing, ".." would name the parent folder, and ""
    // is empty from the start.
    for (const char* name : {"::", "..", ""}) {
        EXPECT_EQ(canonical_cache_path("claude-code", project(name).string(), "s1").value(), provider_folder() / "proj" / "s1.jsonl")
            << name;
    }
}

TEST_F(CanonicalCachePath, RefusesIdsAndNamesThatLeaveTheirFolder) {
    std::string cwd = project("demo").string();
    for (const char* id : {"../x", ".", "..", "a/b", ""}) {
        auto path = canonical_cache_path("claude-code", cwd, id);
        ASSERT_FALSE(path) << id;
        EXPECT_TRUE(path.error().starts_with("Invalid session id")) << path.error();
    }
    EXPECT_FALSE(canonical_cache_path("../claude-code", cwd, "s1"));

    // A working folder's own name with a line feed names no folder of the cache.
    const fs::path odd = home_.path() / "work" / "a\nb";
    fs::create_directories(odd);
    auto escaping = canonical_cache_path("claude-code", odd.string(), "s1");
    ASSERT_FALSE(escaping);
    EXPECT_TRUE(escaping.error().starts_with("Invalid project folder name")) << escaping.error();
    // The data folder itself is still absent, so the checks come before any folder is made.
    EXPECT_FALSE(fs::exists(home_.data_dir()));
}

// A link in place of one of the data folder's session folders would have the copy written where
// it points.
TEST_F(CanonicalCachePath, SessionFoldersReplacedByLinksAreRefused) {
    const std::string cwd = project("demo").string();
    TempDir elsewhere;
    const fs::path sessions = home_.data_dir() / "sessions";
    const fs::path links[] = {sessions, provider_folder(), provider_folder() / "demo"};
    for (const fs::path& link : links) {
        // Clears the last round's folders; a link is itself removed and its target left alone. The
        // parents made next are real folders, so the link is the one thing to refuse.
        fs::remove_all(sessions);
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(elsewhere.path(), link);
        auto path = canonical_cache_path("claude-code", cwd, "s1");
        ASSERT_FALSE(path) << link;
        EXPECT_EQ(path.error(), link.string() +
                                    " is not a folder of the data folder's own (a symbolic link?): the session is not "
                                    "cached");
    }
    fs::remove_all(sessions);
    // With the links gone the same call succeeds, which shows that they were the cause.
    EXPECT_TRUE(canonical_cache_path("claude-code", cwd, "s1"));
}

TEST_F(CanonicalCachePath, MissingWorkingFolderCreatesNothing) {
    EXPECT_EQ(canonical_cache_path("codex", std::nullopt, "s1").error(),
              "No CWD available - session will not be cached until CWD is found");
    EXPECT_EQ(canonical_cache_path("codex", (home_.path() / "gone").string(), "s1").error(),
              "Cannot determine project name from CWD - session will not be cached");
    EXPECT_FALSE(fs::exists(home_.data_dir()));
}

}  // namespace
}  // namespace sessalink
