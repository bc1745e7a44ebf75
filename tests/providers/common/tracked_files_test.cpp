/*
 * Checks the map of watched files: the first track_file makes a record, later calls return that
 * record untouched, and get_file_size reports a missing file as an error.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "providers/common/tracked_files.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink {
namespace {

TEST(TrackedFiles, NewRecordAndExistingRecordKeepsItsSize) {
    TrackedFileMap files;
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(is_tracked_file(files, "/a/s.jsonl"));
    TrackedFile& made = track_file(files, "/a/s.jsonl", 10);
    EXPECT_EQ(made.size, 10u);
    EXPECT_TRUE(made.active);
    EXPECT_FALSE(made.processed_at);
    EXPECT_GE(made.seen_at, before);

    made.size = 12;
    // The size passed in counts only for a new record, so 99 is ignored and the 12 set through the
    // reference stays.
    EXPECT_EQ(track_file(files, "/a/s.jsonl", 99).size, 12u);
    EXPECT_TRUE(is_tracked_file(files, "/a/s.jsonl"));
    EXPECT_FALSE(is_tracked_file(files, "/a/./s.jsonl"));  // another text is another key
}

TEST(TrackedFiles, FileSizeOfMissingFileIsAnError) {
    TempDir dir;
    write_text_file(dir.path() / "f", "12345");
    EXPECT_EQ(get_file_size(dir.path() / "f").value(), 5u);
    EXPECT_FALSE(get_file_size(dir.path() / "missing"));
}

}  // namespace
}  // namespace sessalink
