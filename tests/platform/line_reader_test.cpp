#include "platform/line_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/longest_line.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::platform {
namespace {

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;  // first to last
};

std::vector<SplitCase> cases() {
    const std::string longer_than_a_block(200 * 1024, 'x');
    return {
        {"empty file", "", {}},
        {"one line without a final feed", "a", {"a"}},
        {"a final feed starts no line", "a\nb\n", {"a", "b"}},
        {"blank lines count", "\n\na\n\n", {"", "", "a", ""}},
        {"a line longer than a block", "a\n" + longer_than_a_block + "\nb", {"a", longer_than_a_block, "b"}},
        {"lines across many blocks",
         std::string(70000, 'y') + "\n" + std::string(70000, 'z'),
         {std::string(70000, 'y'), std::string(70000, 'z')}},
        {"more than the first buffer",
         std::string(150000, 'p') + "\n" + std::string(150000, 'q') + "\n" + std::string(150000, 'r'),
         {std::string(150000, 'p'), std::string(150000, 'q'), std::string(150000, 'r')}},
        {"a last line of exactly the first buffer", std::string(256 * 1024, 'e'), {std::string(256 * 1024, 'e')}},
        {"a long last line without a feed", std::string(600000, 'w'), {std::string(600000, 'w')}},
        {"a carriage return goes only before a feed", "a\r\nb\r", {"a", "b\r"}},
        {"and before the final feed", "\r\n\r\r\n", {"", "\r"}},
    };
}

std::filesystem::path write(const TempDir& dir, const std::string& text) {
    auto file = dir.path() / "lines.jsonl";
    write_text_file(file, text);
    return file;
}

TEST(LineReaders, GiveTheSameLinesInOppositeOrders) {
    TempDir dir;
    LineReader forward;
    ReverseLineReader backward;
    for (const SplitCase& c : cases()) {
        const auto file = write(dir, c.text);
        ASSERT_TRUE(forward.open(file)) << c.name;
        ASSERT_TRUE(backward.open(file)) << c.name;
        std::vector<std::string> first_first, last_first;
        while (auto line = forward.next()) {
            if (!*line) break;
            first_first.emplace_back(**line);
        }
        while (auto line = backward.previous()) {
            if (!*line) break;
            last_first.insert(last_first.begin(), std::string(**line));
        }
        EXPECT_EQ(first_first, c.lines) << c.name;
        EXPECT_EQ(last_first, c.lines) << c.name;
    }
}

std::vector<std::string> rest_of(LineReader& reader) {
    std::vector<std::string> lines;
    while (auto line = reader.next()) {
        if (!*line) break;
        lines.emplace_back(**line);
    }
    return lines;
}

// Rewound after its first line (the start still buffered) or at the end (for the longer files
// the start is gone and is read again), a reader gives every line again.
TEST(LineReader, RewoundGivesEveryLineAgain) {
    TempDir dir;
    LineReader reader;
    for (const SplitCase& c : cases()) {
        const auto file = write(dir, c.text);
        ASSERT_TRUE(reader.open(file)) << c.name;
        ASSERT_TRUE(reader.next()) << c.name;
        ASSERT_TRUE(reader.rewind()) << c.name;
        EXPECT_EQ(rest_of(reader), c.lines) << c.name;
        ASSERT_TRUE(reader.rewind()) << c.name;
        EXPECT_EQ(rest_of(reader), c.lines) << c.name;
        reader.close();  // the next file starts with a buffer given back
    }
}

// A file read to its end that fit the grown buffer is not read again on a rewind: its one huge
// line, rewritten in place on disk meanwhile, comes back as it was read.
TEST(LineReader, RewindKeepsAWholeFileThatFitItsBuffer) {
    TempDir dir;
    const std::string huge(3 * 1024 * 1024, 'h');
    const auto file = write(dir, huge + "\n");
    LineReader reader;
    ASSERT_TRUE(reader.open(file));
    EXPECT_EQ(rest_of(reader), std::vector<std::string>{huge});
    write_text_file(file, std::string(huge.size(), 'x') + "\n");
    ASSERT_TRUE(reader.rewind());
    EXPECT_EQ(rest_of(reader), std::vector<std::string>{huge});
}

// The offset after each line is where its feed ends in the file, past buffer refills too, and a
// reader that seeks there gives the lines after it.
TEST(LineReader, SeeksToTheOffsetAfterAnyLine) {
    TempDir dir;
    LineReader reader;
    for (const SplitCase& c : cases()) {
        const auto file = write(dir, c.text);
        ASSERT_TRUE(reader.open(file)) << c.name;
        std::vector<std::uint64_t> offsets;
        std::size_t expected = 0;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            ASSERT_TRUE(reader.next()) << c.name;
            const std::size_t feed = c.text.find('\n', expected);
            expected = feed == std::string::npos ? c.text.size() : feed + 1;
            EXPECT_EQ(reader.offset(), expected) << c.name << ", line " << i;
            offsets.push_back(reader.offset());
        }
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            ASSERT_TRUE(reader.open(file)) << c.name;
            ASSERT_TRUE(reader.seek(offsets[i])) << c.name;
            EXPECT_EQ(rest_of(reader), std::vector(c.lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, c.lines.end()))
                << c.name << ", after line " << i;
        }
    }
}

// A reader that gives back its buffer after every line gives the same lines and offsets, rewinds
// by reading the file again, and no longer holds a huge line once it has gone past it.
TEST(LineReader, ReleasingALongLineKeepsTheLinesAfterIt) {
    const std::string huge(3 * 1024 * 1024, 'h');
    std::vector<SplitCase> released = cases();
    released.push_back({"a huge line between short ones", "a\n" + huge + "\nb\r\nc", {"a", huge, "b", "c"}});
    released.push_back({"a huge first line", huge + "\nz\n", {huge, "z"}});
    released.push_back({"a huge last line without a feed", "a\n" + huge, {"a", huge}});
    released.push_back({"huge lines one after the other", huge + "\n" + huge + "\n\n", {huge, huge, ""}});
    TempDir dir;
    LineReader reader;
    for (const SplitCase& c : released) {
        const auto file = write(dir, c.text);
        ASSERT_TRUE(reader.open(file)) << c.name;
        std::size_t expected_offset = 0;
        for (const std::string& expected : c.lines) {
            auto line = reader.next();
            ASSERT_TRUE(line && *line) << c.name;
            EXPECT_EQ(std::string_view(**line), expected) << c.name;
            const std::size_t feed = c.text.find('\n', expected_offset);
            expected_offset = feed == std::string::npos ? c.text.size() : feed + 1;
            EXPECT_EQ(reader.offset(), expected_offset) << c.name;
            reader.release_long_line();
            EXPECT_LT(reader.capacity(), huge.size()) << c.name;
        }
        EXPECT_FALSE(reader.next().value()) << c.name;
        ASSERT_TRUE(reader.rewind()) << c.name;
        EXPECT_EQ(rest_of(reader), c.lines) << c.name;
        reader.close();  // read whole again, the buffer holds a huge line
    }

    // A buffer that holds the whole file already, a huge line after a short one: given back after
    // the short line, it keeps the huge one.
    ASSERT_TRUE(reader.open(write(dir, "a\n" + huge)));
    EXPECT_EQ(rest_of(reader).size(), 2u);
    ASSERT_TRUE(reader.rewind());
    EXPECT_EQ(std::string_view(reader.next()->value()), "a");
    reader.release_long_line();
    EXPECT_EQ(std::string_view(reader.next()->value()), huge);
    EXPECT_EQ(reader.offset(), huge.size() + 2);
}

TEST(LineReaders, OpenOnlyRegularFiles) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.jsonl").c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.jsonl");
    std::filesystem::create_directory(dir.path() / "folder.jsonl");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"fifo.jsonl", "not a regular file (a FIFO)"},
        {"zero.jsonl", "not a regular file (a character device)"},
        {"folder.jsonl", "not a regular file (a folder)"},
    };
    for (const auto& [name, error] : cases) {
        LineReader forward;
        ReverseLineReader backward;
        EXPECT_EQ(forward.open(dir.path() / name).error(), error) << name;
        EXPECT_EQ(backward.open(dir.path() / name).error(), error) << name;
    }
}

TEST(LineReaders, ALineLongerThanTheLimitFailsTheRead) {
    const testing::LongestLine limit(1000);
    TempDir dir;
    for (const std::size_t length : {std::size_t{1001}, std::size_t{300 * 1024}}) {
        const auto file = write(dir, std::string(1000, 'a') + "\n" + std::string(length, 'b') + "\n" + "c");
        LineReader forward;
        ASSERT_TRUE(forward.open(file));
        EXPECT_EQ(forward.next()->value().size(), 1000u);
        EXPECT_EQ(forward.next().error(), "a line is longer than 1000 bytes") << length;

        const auto last_long = write(dir, "a\n" + std::string(length, 'b'));
        ReverseLineReader backward;
        ASSERT_TRUE(backward.open(last_long));
        EXPECT_EQ(backward.previous().error(), "a line is longer than 1000 bytes") << length;
    }
}

TEST(ReverseLineReader, AMissingFileIsTheSystemsError) {
    ReverseLineReader reader;
    EXPECT_EQ(reader.open("/nonexistent/lines.jsonl").error(), "No such file or directory");
}

}  // namespace
}  // namespace sessalink::platform
