/*
 * Checks how a leading tilde becomes the home folder and how the logs folder is created, with a
 * temporary home for each test.
 */
#include "base/data_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_home.h"

namespace sessalink {
namespace {

TEST(ExpandTilde, ExpandsOnlyALeadingTildeBeforeASeparator) {
    TempHome home("/h");
    // The separator is kept as written, so "~\x" gives "/h\x", while "~u/x" stays unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"~", "/h"}, {"~/x", "/h/x"}, {"~\\x", "/h\\x"}, {"~u/x", "~u/x"}, {"a~", "a~"}, {"", ""},
    };
    for (auto [input, expected] : cases) EXPECT_EQ(expand_tilde(input), expected) << input;
}

TEST(EnsureLogsDir, CreatesDataAndLogsFoldersInOneCall) {
    TempHome home;
    ASSERT_TRUE(ensure_logs_dir());
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".sessalink" / "logs"));
}

TEST(EnsureLogsDir, LeavesAFileNamedLogsAlone) {
    TempHome home;
    std::filesystem::create_directories(home.path() / ".sessalink");
    // The temporary stream closes at the end of this statement, so the file exists before the
    // call.
    std::ofstream(home.path() / ".sessalink" / "logs") << "x";
    ASSERT_TRUE(ensure_logs_dir());
    EXPECT_TRUE(std::filesystem::is_regular_file(home.path() / ".sessalink" / "logs"));
}

}  // namespace
}  // namespace sessalink
