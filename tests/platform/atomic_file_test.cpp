/*
 * Checks that a file is replaced as a whole or left as it was, both for single writes and for
 * batches of staged files that are renamed together. The tests provoke failures with a non-empty
 * folder at the target, with a process that dies just before the rename, and with a staged file
 * that is never committed. After most of them the folder's entries are counted to show that no
 * temporary stays behind.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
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

// Counts direct children only, but includes names that start with a dot, so leftover hidden
// temporaries are noticed.
std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

mode_t mode_of(const fs::path& path) {
    // Zeroed first, so a failed stat yields mode 0 and the comparison fails. The mask drops the
    // file type bits and keeps the permissions.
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

    // Missing parent folders are not created; the write fails.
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
        // The hook is set after the fork, so only the child has it. _exit ends the child at once,
        // without running the parent's inherited test cleanup or flushing its copied buffers.
        testing::set_before_rename_hook([](const fs::path&) { ::_exit(42); });
        (void)write_file_atomically(target, std::string(1 << 20, 'n'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 42 proves that the child died in the hook. An exit with 0 would mean the write ran to its
    // end, and the check of the old contents would then say nothing about a crash.
    ASSERT_EQ(WEXITSTATUS(status), 42);

    EXPECT_EQ(read_file(target), "{\"old\":true}");
    // Whatever the dead process left in the folder must not block the next write to the same
    // target.
    ASSERT_TRUE(write_file_atomically(target, "after"));
    EXPECT_EQ(read_file(target), "after");
}


// A temporary beside `target` holding `contents`, staged for a batch commit.
StagedFile stage(const fs::path& target, std::string_view contents) {
    // The temporary sits in the target's own folder, so the later rename stays within one file
    // system. O_EXCL makes the open fail if the name is taken, so a target cannot be staged twice
    // before the first is committed or dropped.
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    return StagedFile(fd, temporary, target);
}

TEST(StagedFiles, ABatchPutsEveryFileInPlaceAndAFailedOneLeavesItsTargetAlone) {
    TempDir dir;
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b" / "occupied" / "child");  // cannot be renamed over
    ASSERT_TRUE(write_file_atomically(dir.path() / "a" / "one", "old"));
    std::vector<StagedFile> batch;
    batch.push_back(stage(dir.path() / "a" / "one", "new one"));
    batch.push_back(stage(dir.path() / "b" / "occupied", "lost"));
    batch.push_back(stage(dir.path() / "b" / "two", "new two"));

    // Results come back in batch order, one per file. The failure in the middle does not stop the
    // third file, and the batch is emptied even though one commit failed.
    const std::vector<Status> results = commit_staged_files(batch);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0]);
    ASSERT_FALSE(results[1]);
    // rfind with position 0 tests for a prefix: the error must begin with the target's path, while
    // the system's reason after it is left open.
    EXPECT_EQ(results[1].error().rfind("Failed to write " + (dir.path() / "b" / "occupied").string() + ": ", 0), 0u);
    EXPECT_TRUE(results[2]);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(read_file(dir.path() / "a" / "one"), "new one");
    EXPECT_EQ(read_file(dir.path() / "b" / "two"), "new two");
    EXPECT_TRUE(fs::is_directory(dir.path() / "b" / "occupied" / "child"));
    EXPECT_EQ(entries_in(dir.path() / "a"), 1u);
    EXPECT_EQ(entries_in(dir.path() / "b"), 2u) << "no temporary stays behind";
}

TEST(StagedFiles, AStagedFileDroppedBeforeItsCommitLeavesTheOldTarget) {
    TempDir dir;
    const fs::path target = dir.path() / "copy.jsonl";
    ASSERT_TRUE(write_file_atomically(target, "old"));
    { StagedFile dropped = stage(target, "new"); }
    // The staged file was destroyed at the end of its block, which removed the temporary without
    // touching the target.
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

}  // namespace
}  // namespace sessalink::platform
