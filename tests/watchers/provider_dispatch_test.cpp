/*
 * Checks how scans are passed on to a provider's scanners by its id. Scoped fakes stand in for the
 * real scanners and record what they are given. A project scan hands the home over as it is, while
 * a session scan first expands the directory and gives an empty list if it is missing, before the
 * id is looked at.
 */
#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "watchers/provider_dispatch.h"

namespace sessalink {
namespace {

TEST(ScanProviderProjects, UnknownIdsRefusedExactly) {
    // Wrong case, a mere prefix, an empty id and a trailing space are each refused.
    for (const char* id : {"Claude-Code", "claude", "", "claude-code "}) {
        EXPECT_EQ(scan_provider_projects(id, "/tmp").error(), std::string("Unsupported provider: ") + id);
    }
}

TEST(ScanProviderProjects, PassesHomeAndResultUnchanged) {
    std::string seen;
    ScopedProviderScanners fake("codex", {.list_projects = [&](std::string_view home) -> Result<std::vector<ProjectInfo>> {
                                    seen = home;
                                    return fail("lister failed");
                                }});
    EXPECT_EQ(scan_provider_projects("codex", "~/missing").error(), "lister failed");
    EXPECT_EQ(seen, "~/missing");
    // No fake here: the provider's own lister treats a missing folder as having no projects, not
    // as a failure.
    EXPECT_EQ(scan_provider_projects("opencode", "/nowhere").value(), std::vector<ProjectInfo>{});
}

TEST(ScanProviderSessions, DirectoryExpandedAndCheckedBeforeTheId) {
    TempHome home;
    std::filesystem::path seen;
    std::optional<std::vector<std::string>> seen_selection;
    ScopedProviderScanners fake(
        "gemini-code",
        {.scan_sessions = [&](const std::filesystem::path& dir, const std::optional<std::vector<std::string>>& selection)
             -> Result<std::vector<SessionInfo>> {
            seen = dir;
            seen_selection = selection;
            return std::vector<SessionInfo>{SessionInfo{.session_id = "s"}};
        }});

    auto found = scan_provider_sessions("gemini-code", "~", std::vector<std::string>{"p"});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1u);
    EXPECT_EQ(seen, home.path());
    EXPECT_EQ(seen_selection, std::vector<std::string>{"p"});

    // With the directory missing or empty even the unknown id succeeds; it is refused only once
    // the directory exists, as "~" does.
    EXPECT_EQ(scan_provider_sessions("codex", "~/missing", std::nullopt).value().size(), 0u);
    EXPECT_EQ(scan_provider_sessions("nope", "~/missing", std::nullopt).value().size(), 0u);
    EXPECT_EQ(scan_provider_sessions("nope", "", std::nullopt).value().size(), 0u);
    EXPECT_EQ(scan_provider_sessions("nope", "~", std::nullopt).error(), "Unsupported provider: nope");
}

}  // namespace
}  // namespace sessalink
