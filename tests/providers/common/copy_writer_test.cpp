#include "providers/common/copy_writer.h"

#include <gtest/gtest.h>

#include "canonical/canonical_writer.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink {
namespace {

CanonicalEntry line_with(std::string uuid, std::string content) {
    CanonicalEntry line;
    line.uuid = std::move(uuid);
    line.timestamp = "2025-01-01T00:00:00Z";
    line.session_id = "s";
    line.provider = "claude-code";
    line.message = MessageContent{"user", std::move(content), std::nullopt, std::nullopt};
    return line;
}

// A line fails after its long text went to the file already: the copy is cut back to the lines
// before it, and the lines after it follow them as if it had never been added.
TEST(CopyWriter, ALineThatFailsAfterItsLongTextLeavesTheCopyAsItWas) {
    const TempHome home;
    std::string text;
    while (text.size() < 3'000'000) text += "a \"quoted\" line, a tab\t, é ";
    const CanonicalEntry before = line_with("u1", "short");
    const CanonicalEntry long_line = line_with("u2", text);
    CanonicalEntry failing = line_with("u3", text);
    failing.request_id = "\xff";  // written after the message, and not UTF-8
    const CanonicalEntry after = line_with("u4", "after");

    std::string buffer;
    const auto target = home.path() / "copy.jsonl";
    {
        CopyWriter copy(buffer);
        ASSERT_TRUE(copy.open("claude-code"));
        ASSERT_TRUE(copy.append(before));
        ASSERT_TRUE(copy.append(long_line));
        EXPECT_EQ(copy.append(failing).error(), "string is not valid UTF-8");
        ASSERT_TRUE(copy.append(after));
        ASSERT_TRUE(copy.commit(target));
        EXPECT_LT(buffer.capacity(), std::size_t{1'000'000});
    }
    const std::vector<CanonicalEntry> kept{before, long_line, after};
    const auto expected = serialize_transcript(kept);
    ASSERT_TRUE(expected);
    EXPECT_EQ(read_text_file(target), *expected);
}

}  // namespace
}  // namespace sessalink
