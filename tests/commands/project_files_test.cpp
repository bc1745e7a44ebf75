/*
 * Runs the project file commands straight from the command table, without a router, against a
 * temporary folder holding two small files. The helper finds the entry, checks the arguments and
 * calls the handler on the test's own thread, so a reply or an error text comes back as a plain
 * return value. Both scans must succeed first; then a diff and a scan must fail with known texts.
 */
#include "commands/project_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::commands {
namespace {

Result<nlohmann::json> call_command(std::string_view name, const nlohmann::json& args) {
    const auto table = command_table();
    const auto entry = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.name == name; });
    // A name found in the table but holding just a deferred handler fails here too, the same way
    // as an unknown name.
    if (entry == table.end() || !entry->handler) return fail("no handler");
    // Calling the entry directly goes around the router, so the arguments are checked here before
    // the handler reads them.
    if (auto checked = check_args(name, entry->args, args); !checked) return fail(checked.error());
    return entry->handler(CommandCall{name, CommandArgs(args), nullptr, nullptr});
}

TEST(ProjectFileCommandsTest, RepliesAreTheRecordsAndFailuresTheirTexts) {
    TempDir dir;
    write_text_file(dir.path() / "AGENTS.md", "agents");
    write_text_file(dir.path() / ".claude" / "settings.json", "{}");
    const std::string cwd = dir.path().string();

    auto context = call_command("scan_context_files", {{"cwd", cwd}});
    ASSERT_TRUE(context.has_value()) << context.error();
    ASSERT_EQ(context->size(), 1u);
    EXPECT_EQ((*context)[0]["relative_path"], "AGENTS.md");
    // The size is in bytes: the text written above has six.
    EXPECT_EQ((*context)[0]["size"], 6);

    auto claude = call_command("scan_claude_files", {{"cwd", cwd}});
    ASSERT_TRUE(claude.has_value()) << claude.error();
    EXPECT_EQ((*claude)[0]["file_type"], "config");
    EXPECT_TRUE((*claude)[0]["metadata"].is_null());

    auto diff = call_command("get_session_git_diff", {{"cwd", cwd},
                                                      {"firstCommitHash", "a"},
                                                      {"latestCommitHash", "b"},
                                                      {"isActive", true},
                                                      {"sessionStartTime", 1},
                                                      {"sessionEndTime", nullptr}});
    ASSERT_FALSE(diff.has_value());
    // The folder holds no git repository, so opening it fails whatever the two hashes are. Just
    // the start of the text is compared; the reason after it is left open.
    EXPECT_THAT(diff.error(), ::testing::StartsWith("Failed to open git repository at " + cwd + ": "));
    EXPECT_EQ(call_command("scan_context_files", {{"cwd", cwd + "/missing"}}).error(),
              "Directory does not exist: " + cwd + "/missing");
}

}  // namespace
}  // namespace sessalink::commands
