/*
 * Runs the command that converts Codex session files into canonical copies, against session trees
 * built in a temporary home. The tests compare the reply's counts and error texts with the files
 * found in the cache folder afterwards. They cover refusals before any work starts, dry runs,
 * single files that fail without stopping the rest, and folders that are links or cannot be read.
 * One test also calls the converter directly, to compare its output with the command's byte for
 * byte.
 */
#include "commands/canonical_migration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "commands/router_call.h"
#include "providers/codex/canonical_migration.h"
#include "support/app_log_capture.h"
#include "support/temp_home.h"
#include "support/text_files.h"
#include "support/unreadable_folder.h"

namespace sessalink::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using providers::codex::convert_session_file_to_canonical;

// The id is pasted in without JSON escaping, so it must hold no quotes or backslashes. The line
// has no feed at its end; callers add the separators.
std::string meta(std::string_view id) {
    return R"({"timestamp":"2025-01-01T10:00:00.000Z","type":"session_meta","payload":{"id":")" + std::string(id) +
           R"(","timestamp":"p","cwd":"/w","originator":"cli"}})";
}
const std::string kMessage =
    R"({"timestamp":"2025-01-01T10:00:01.000Z","type":"response_item","payload":{"type":"message","role":"user","content":"hi"}})";
// A record type the converter leaves out of the copy and counts in `skipped_lines`.
const std::string kWorldState = R"({"timestamp":"2025-01-01T10:00:02.000Z","type":"world_state","payload":{"full":true}})";

class CanonicalMigrationTest : public ::testing::Test {
protected:
    Result<CommandValue> migrate(std::string provider, bool dry_run) {
        return call_("migrate_to_canonical_command", {{"provider", std::move(provider)}, {"dryRun", dry_run}});
    }

    TempHome home_;
    // This path and the next are built from `home_`, so they must stay declared after it.
    fs::path sessions_ = home_.path() / ".codex" / "sessions";
    fs::path target_ = home_.path() / ".sessalink" / "cache" / "canonical" / "codex";
    testing::RouterCaller call_;
};

TEST_F(CanonicalMigrationTest, RefusesWhatItCannotMigrate) {
    EXPECT_EQ(migrate("claude-code", false).error(), "Unsupported provider: claude-code");
    EXPECT_EQ(migrate("opencode", true).error(), "Provider 'opencode' migration not yet implemented. Coming in Phase 1.");
    EXPECT_EQ(migrate("codex", false).error(), "Codex sessions directory not found: " + sessions_.string());
    // With the folder in place the previous refusal no longer applies, and the next one comes from
    // the missing HOME.
    fs::create_directories(sessions_);
    // Kept so that HOME can be put back before the test ends; code that runs later in this process
    // reads it too.
    const std::string home = home_.path().string();
    ::unsetenv("HOME");
    EXPECT_EQ(migrate("codex", false).error(), "HOME environment variable not set");
    ::setenv("HOME", home.c_str(), 1);
}

// A link in place of a cache folder, even one to a folder of the data folder, is not written through.
TEST_F(CanonicalMigrationTest, ACacheFolderReplacedByALinkIsRefused) {
    // A session that converts, so that the refusal can come from nothing but the link.
    write_text_file(sessions_ / "a.jsonl", meta("a") + "\n" + kMessage);
    const fs::path elsewhere = home_.path() / ".sessalink" / "sessions";
    fs::create_directories(elsewhere);
    // The link stands first for the `codex` folder itself, then for its parent `canonical`, so a
    // check of the last folder alone would not pass.
    for (const fs::path& link : {target_, target_.parent_path()}) {
        // Removes the previous round's link without following it, so `elsewhere` keeps its
        // contents for the check below.
        fs::remove_all(home_.path() / ".sessalink" / "cache");
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(elsewhere, link);
        EXPECT_EQ(migrate("codex", false).error(), "Failed to create canonical cache directory: " + link.string() +
                                                       " is not a folder of the data folder's own (a symbolic link?)");
        for (const auto& entry : fs::recursive_directory_iterator(elsewhere))
            EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
}

TEST_F(CanonicalMigrationTest, DryRunCountsAndWritesNothing) {
    // Four files count: `a`, the deeply nested `b`, `c` without a meta line, and the blank one,
    // which fails. `notes.JSONL` is not counted, as the extension is matched by case.
    write_text_file(sessions_ / "2025/01/01/a.jsonl", meta("a") + "\n" + kMessage);
    write_text_file(sessions_ / "2025/01/02/deep/er/b.jsonl", meta("b"));
    write_text_file(sessions_ / "c.jsonl", kMessage);
    const fs::path empty = sessions_ / "2025/01/03/empty.jsonl";
    write_text_file(empty, "\n  \n\n");
    write_text_file(sessions_ / "notes.JSONL", "x");

    auto result = migrate("codex", true);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->dump(), CommandValue({{"provider", "codex"},
                                            {"total_sessions", 4},
                                            {"successful", 3},
                                            {"failed", 1},
                                            {"errors", {empty.string() + ": Empty session file"}},
                                            {"dry_run", true}})
                                  .dump());
    // Not even the target folder is created by a dry run.
    EXPECT_FALSE(fs::exists(target_));
}

TEST_F(CanonicalMigrationTest, WritesEachCopyUnderItsSessionIdAndFailsOnlyTheBrokenFiles) {
    // Three of the six files succeed. `current` is named by its session id, `rollout-x` has no
    // meta line and takes its file name, and `two` takes the first of its two ids.
    write_text_file(sessions_ / "2025/01/01/current.jsonl", meta("cur") + "\n" + kWorldState + "\n" + kMessage + "\n");
    write_text_file(sessions_ / "2025/01/01/rollout-x.jsonl", kMessage);
    write_text_file(sessions_ / "2025/01/01/two.jsonl", meta("first") + "\n" + meta("second"));
    // Joined to the target folder this id would land one level up, at `canonical/evil.jsonl`; that
    // path is checked at the end.
    const fs::path evil = sessions_ / "2025/01/01/evil.jsonl";
    write_text_file(evil, meta("../evil") + "\n" + kMessage);
    const fs::path broken = sessions_ / "2025/01/01/broken.jsonl";
    write_text_file(broken, "\n{oops\n" + kMessage);
    const fs::path unconvertible = sessions_ / "2025/01/01/unconvertible.jsonl";
    write_text_file(unconvertible,
                    meta("u") + "\n" + R"({"timestamp":"t","type":"response_item","payload":{"type":"function_call"}})");

    auto result = migrate("codex", false);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["total_sessions"], 6);
    EXPECT_EQ((*result)["successful"], 3);
    EXPECT_EQ((*result)["failed"], 3);
    // A set, because folder entries come in no fixed order and neither do the errors.
    std::set<std::string> errors;
    for (const auto& error : (*result)["errors"]) errors.insert(error.get<std::string>());
    EXPECT_TRUE(errors.contains(evil.string() + R"(: Invalid session id "../evil": must not contain path separators or control characters)"))
        << (*result)["errors"].dump();
    EXPECT_TRUE(errors.contains(unconvertible.string() + ": Failed to convert line 2: Missing function name"));
    // Compared by its beginning only; the rest is the JSON parser's own wording.
    const auto broken_error = std::find_if(errors.begin(), errors.end(), [&](const std::string& e) {
        return e.starts_with(broken.string() + ": Failed to parse line 2: ");
    });
    EXPECT_NE(broken_error, errors.end()) << (*result)["errors"].dump();

    const std::string current = read_text_file(target_ / "cur.jsonl");
    EXPECT_EQ(std::count(current.begin(), current.end(), '\n'), 1);  // the meta and message lines, no trailing feed
    // The same three records with CRLF line ends must give the same bytes as the copy made from
    // LF.
    const fs::path crlf = home_.path() / "crlf" / "current.jsonl";
    write_text_file(crlf, meta("cur") + "\r\n" + kWorldState + "\r\n" + kMessage + "\r\n");
    auto converted = convert_session_file_to_canonical(crlf, crlf.parent_path(), false);
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(converted->skipped_lines, 1u);
    EXPECT_EQ(read_text_file(crlf.parent_path() / "cur.jsonl"), current);
    EXPECT_TRUE(fs::exists(target_ / "rollout-x.jsonl"));
    EXPECT_TRUE(fs::exists(target_ / "first.jsonl"));
    EXPECT_FALSE(fs::exists(target_ / "second.jsonl"));
    EXPECT_FALSE(fs::exists(home_.path() / ".sessalink" / "cache" / "canonical" / "evil.jsonl"));
    for (const auto& entry : fs::directory_iterator(target_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();  // no temporary left
    }
}

TEST_F(CanonicalMigrationTest, AnUnreadableFolderIsNamedAndSkippedAndALinkLoopWalkedOnce) {
    app_log_home();
    write_text_file(sessions_ / "2025/01/01/a.jsonl", meta("a") + "\n" + kMessage);
    write_text_file(sessions_ / "2025/01/02/b.jsonl", meta("b") + "\n" + kMessage);
    // The link leads back to `2025/01`. Following it would reach `a.jsonl` again and again, so a
    // total of 1 shows that the file was met once.
    fs::create_directory_symlink("..", sessions_ / "2025/01/01/loop");
    const fs::path locked = sessions_ / "2025/01/02";
    testing::UnreadableFolder unreadable(locked);
    testing::RouterCaller call;  // its threads start without the rights that pass over permissions

    auto result = call("migrate_to_canonical_command", {{"provider", "codex"}, {"dryRun", false}});
    ASSERT_TRUE(result) << result.error();
    // The locked `b.jsonl` is missing from the total, yet the command as a whole succeeds.
    EXPECT_EQ((*result)["total_sessions"], 1);
    EXPECT_EQ((*result)["successful"], 1);
    EXPECT_TRUE(fs::exists(target_ / "a.jsonl"));
    const std::string warning = app_log_line_with("Skipping unreadable folder " + locked.string());
    EXPECT_NE(warning.find("WARN"), std::string::npos) << warning;
}

}  // namespace
}  // namespace sessalink::commands
