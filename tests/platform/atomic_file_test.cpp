#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "support/temp_home.h"

namespace sessalink::platform {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(AtomicFile, ReplacesContentsAndAppliesMode) {
    TempDir dir;
    fs::path target = dir.path() / "config.json";
    ASSERT_TRUE(write_file_atomically(target, "old"));
    ASSERT_TRUE(write_file_atomically(target, "new contents", {.mode = 0600}));
    EXPECT_EQ(read_file(target), "new contents");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFile, FailureLeavesTargetAndNoTemporary) {
    TempDir dir;
    fs::path target = dir.path() / "occupied";
    fs::create_directories(target / "child");  // a non-empty folder cannot be renamed over
    auto written = write_file_atomically(target, "x");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("Failed to replace"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(target / "child"));
    EXPECT_EQ(entries_in(dir.path()), 1u);

    EXPECT_FALSE(write_file_atomically(dir.path() / "missing" / "file", "x"));
}

// A process that dies after writing the new bytes but before the rename must leave the old
// file whole.
TEST(AtomicFile, CrashBeforeRenameKeepsOldFile) {
    TempDir dir;
    fs::path target = dir.path() / "settings.json";
    ASSERT_TRUE(write_file_atomically(target, "{\"old\":true}"));

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        testing::set_before_rename_hook([](const fs::path&) { ::_exit(42); });
        (void)write_file_atomically(target, std::string(1 << 20, 'n'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 42);

    EXPECT_EQ(read_file(target), "{\"old\":true}");
    ASSERT_TRUE(write_file_atomically(target, "after"));
    EXPECT_EQ(read_file(target), "after");
}

}  // namespace
}  // namespace sessalink::platform
