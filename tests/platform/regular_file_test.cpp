/*
 * Reads files through read_regular_file and compares the result with what was written, for a long
 * file, an empty one and one at the edge of the size limit. A kernel file covers the case where
 * the reported size can't be relied on.
 */
#include "platform/regular_file.h"

#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::platform {
namespace {

TEST(ReadRegularFile, ReadsTheWholeFileUpToItsLimit) {
    sessalink::TempDir dir;
    std::string text;
    // The arrow and the tick take three bytes each in UTF-8, so sizes here count bytes, not
    // characters.
    for (int line = 0; text.size() < 300'000; ++line) text += "line " + std::to_string(line) + " → ✓\n";
    sessalink::write_text_file(dir.path() / "t.jsonl", text);

    EXPECT_EQ(read_regular_file(dir.path() / "t.jsonl"), text);
    // The limit is inclusive: a file of exactly that many bytes is read, and a limit one byte
    // lower refuses it.
    EXPECT_EQ(read_regular_file(dir.path() / "t.jsonl", text.size()), text);
    const auto over = read_regular_file(dir.path() / "t.jsonl", text.size() - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "larger than " + std::to_string(text.size() - 1) + " bytes");
    sessalink::write_text_file(dir.path() / "empty", "");
    EXPECT_EQ(read_regular_file(dir.path() / "empty"), "");
}

// The kernel's files tell a size of 0 and hold more: they are read to their end all the same.
TEST(ReadRegularFile, ReadsPastTheSizeTheFileTold) {
    const auto status = read_regular_file("/proc/self/status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_NE(status->find("Name:"), std::string::npos);
    EXPECT_GT(status->size(), 100u);
}

}  // namespace
}  // namespace sessalink::platform
