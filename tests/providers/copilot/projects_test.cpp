/*
 * Checks how the project list is made from the settings file and the session-state folder. Trusted
 * folders become projects in their listed order; without a usable one, a single entry stands for
 * all sessions. File times are set by hand so that the reported last-modified text can be compared
 * exactly.
 */
#include "providers/copilot/projects.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include "providers/copilot/copilot_home.h"

namespace sessalink::providers::copilot {
namespace {
namespace fs = std::filesystem;

// Sets access and modification time to the same whole second. A failed assertion leaves only this
// helper, so the calling test carries on.
void set_modified(const fs::path& path, std::time_t seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST(CopilotProjectsTest, TrustedFoldersInTheirOrder) {
    testing::CopilotHome copilot;
    // Four entries give three projects: "~/a" is expanded to the home, "/b/" is named "b" but
    // keeps its slash in the path, and "/" is dropped.
    copilot.trust(R"(["~/a", "/b/", "/", ")" + copilot.project.string() + R"("])");
    // Must come after the project's files are written, because creating a file in a folder updates
    // that folder's time.
    set_modified(copilot.project, 1735725600);  // 2025-01-01T10:00:00Z
    auto projects = get_copilot_projects("~/.copilot");
    ASSERT_TRUE(projects) << projects.error();
    ASSERT_EQ(projects->size(), 3u);
    EXPECT_EQ((*projects)[0].name, "a");
    EXPECT_EQ((*projects)[0].path, (copilot.home.path() / "a").string());
    EXPECT_EQ((*projects)[1].name, "b");
    EXPECT_EQ((*projects)[1].path, "/b/");
    EXPECT_EQ((*projects)[2], (ProjectInfo{"shop", copilot.project.string(), "2025-01-01T10:00:00+00:00"}));
}

TEST(CopilotProjectsTest, WithoutTrustedFoldersOneProjectStandsForAllSessions) {
    testing::CopilotHome copilot;
    write_text_file(copilot.session_state / "a.jsonl", "");
    write_text_file(copilot.session_state / "b.jsonl", "");
    set_modified(copilot.session_state / "a.jsonl", 1735722000);
    // One hour later than a.jsonl; the project takes the newer of the two times.
    set_modified(copilot.session_state / "b.jsonl", 1735725600);
    copilot.trust(R"(["/"])");  // a bare root names no project
    auto projects = get_copilot_projects("~/.copilot");
    ASSERT_TRUE(projects);
    EXPECT_EQ(*projects, (std::vector<ProjectInfo>{
                             {"copilot-sessions", copilot.session_state.string(), "2025-01-01T10:00:00+00:00"}}));

    fs::remove_all(copilot.session_state);
    EXPECT_TRUE(get_copilot_projects("~/.copilot")->empty());
}

TEST(CopilotProjectsTest, HomeFallsBackToTheUsersCopilotFolder) {
    testing::CopilotHome copilot;
    // The requested folder does not exist but ~/.copilot does, so that one is used, even with no
    // session files in it.
    EXPECT_EQ(get_copilot_projects("~/missing")->at(0).name, "copilot-sessions");
    fs::remove_all(copilot.copilot);
    // With the fallback gone too, the call fails, and the message names the folder that was asked
    // for.
    EXPECT_EQ(get_copilot_projects("~/missing").error(), "GitHub Copilot home directory not found. Tried: ~/missing");
}

}  // namespace
}  // namespace sessalink::providers::copilot
