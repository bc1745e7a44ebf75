/*
 * Checks how the project list is drawn from the `[projects."path"]` tables of config.toml in a
 * Codex home. The fixture sets up a temporary home and writes the configuration, and the tests
 * call get_codex_projects on it. One test covers which entries are kept and in what order; the
 * other covers a missing home, a missing file and content that cannot be read or parsed.
 */
#include "providers/codex/projects.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::codex {
namespace {
namespace fs = std::filesystem;

class CodexProjectsTest : public ::testing::Test {
protected:
    void write_config(const std::string& text) { write_text_file(codex_ / "config.toml", text); }

    // Must stay declared before codex_, whose initial value is built from it.
    TempHome home_;
    fs::path codex_ = home_.path() / ".codex";
};

TEST_F(CodexProjectsTest, ListsExistingProjectFoldersNewestFirst) {
    const fs::path old_project = home_.path() / "old";
    const fs::path new_project = home_.path() / "new";
    const fs::path spaced = home_.path() / "spaced";
    const fs::path plain_file = home_.path() / "file-project";
    for (const fs::path& folder : {old_project, new_project, spaced}) fs::create_directories(folder);
    write_text_file(plain_file, "x");
    // Times are set after the folders and the file exist, since creating them would stamp them
    // anew. From newest to oldest: new, spaced (1 day), file-project (2 days), old (365 days).
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(old_project, now - std::chrono::hours(24 * 365));
    fs::last_write_time(spaced, now - std::chrono::hours(24));
    fs::last_write_time(plain_file, now - std::chrono::hours(48));
    fs::last_write_time(new_project, now);
    // Seven tables, of which four are to be listed: the deleted folder, "/" and the blank path
    // drop out. The tables stand in another order than the expected result, so the sorting is
    // really put to the test. The spaced path has blanks before it and a TOML tab escape behind
    // it.
    write_config("model = \"gpt\"\n"
                 "[projects.\"" +
                 old_project.string() +
                 "\"]\ntrust_level = \"trusted\"\n"
                 "[projects.\"" +
                 new_project.string() +
                 "\"]\n"
                 "[projects.\"" +
                 (home_.path() / "deleted").string() +
                 "\"]\n"
                 "[projects.\"/\"]\n"
                 "[projects.\"  " +
                 spaced.string() +
                 " \\t\"]\n"
                 "[projects.\"   \"]\n"
                 "[projects.\"" +
                 plain_file.string() + "\"]\n");

    auto projects = get_codex_projects("~/.codex");
    ASSERT_TRUE(projects) << projects.error();
    ASSERT_EQ(projects->size(), 4u);
    EXPECT_EQ((*projects)[0].name, "new");
    EXPECT_EQ((*projects)[1].name, "spaced");
    // The path comes back without the surrounding blanks.
    EXPECT_EQ((*projects)[1].path, spaced.string());
    // A path that exists is enough: a regular file is listed like a folder.
    EXPECT_EQ((*projects)[2].name, "file-project");
    EXPECT_EQ((*projects)[3].name, "old");
    EXPECT_EQ((*projects)[3].path, old_project.string());
    // The time is written in UTC with a numeric offset, not with a "Z".
    EXPECT_TRUE((*projects)[3].lastModified.ends_with("+00:00")) << (*projects)[3].lastModified;
}

TEST_F(CodexProjectsTest, HomeAndConfigurationFaults) {
    // Has to run before ~/.codex is created, because from then on that folder stands in for a home
    // that is not found. The message repeats the path as it was given, tilde included.
    EXPECT_EQ(get_codex_projects("~/nowhere").error(), "Codex home directory not found. Tried: ~/nowhere");
    fs::create_directories(codex_);
    auto fallback = get_codex_projects("/no/such/home");  // the profile's ~/.codex stands in
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_TRUE(fallback->empty());  // no config.toml

    struct Case {
        std::string config;
        std::string error_start;  // empty: an empty list
    };
    // A configuration without projects is no fault. `projects = 3` is valid TOML of the wrong kind
    // and is reported as a parse failure, while a byte that is not UTF-8 already fails as a read.
    const std::vector<Case> cases = {
        {"model = \"gpt\"\n", ""},
        {"[projects]\n", ""},
        {"projects = 3\n", "Failed to parse Codex config: "},
        {"[projects\n", "Failed to parse Codex config: "},
        {"model = \"\xff\"\n", "Failed to read Codex config: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        write_config(c.config);
        auto projects = get_codex_projects(codex_.string());
        if (c.error_start.empty()) {
            ASSERT_TRUE(projects) << c.config << projects.error();
            EXPECT_TRUE(projects->empty());
        } else {
            ASSERT_FALSE(projects) << c.config;
            EXPECT_TRUE(projects.error().starts_with(c.error_start)) << projects.error();
        }
    }
}

}  // namespace
}  // namespace sessalink::providers::codex
