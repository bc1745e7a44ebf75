#include "providers/common/growing_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "support/fifo_release.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink {
namespace {

namespace fs = std::filesystem;

CopyFile file_at(const fs::path& path, fs::path hidden = {}) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return CopyFile{std::move(hidden), info.st_dev, info.st_ino, static_cast<std::uint64_t>(info.st_size)};
}

// A FIFO put in place of either hidden name beside a growing copy is never opened (a FIFO opened
// for writing waits for a reader for good): the copy still grows, and the FIFO goes.
TEST(GrowingCopy, AFifoInPlaceOfAHiddenNameIsReplacedNeverOpened) {
    enum class Replaced { spare, second_name_of_the_copy };
    for (const Replaced replaced : {Replaced::spare, Replaced::second_name_of_the_copy}) {
        SCOPED_TRACE(replaced == Replaced::spare ? "the spare" : "the copy's second name");
        const TempDir dir;
        const fs::path target = dir.path() / "copy.jsonl";
        write_text_file(target, "one\n");
        const fs::path second_name = dir.path() / ".second.tmp";
        ASSERT_EQ(::link(target.c_str(), second_name.c_str()), 0);
        auto spare = GrowingCopy::write_spare(target, "one\n");
        ASSERT_TRUE(spare) << spare.error();
        auto copy = GrowingCopy::adopt(target, file_at(target, second_name), *spare);
        ASSERT_TRUE(copy) << copy.error();

        const fs::path fifo = replaced == Replaced::spare ? spare->hidden : second_name;
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        Status grown, grown_again;
        ASSERT_TRUE(testing::returns_despite_fifos(
            [&] {
                grown = copy->append("two\n");
                grown_again = copy->append("three\n");
            },
            {fifo}));
        EXPECT_TRUE(grown) << grown.error();
        EXPECT_TRUE(grown_again) << grown_again.error();
        EXPECT_EQ(read_text_file(target), "one\ntwo\nthree\n");
        EXPECT_FALSE(fs::exists(fs::symlink_status(fifo)));
    }
}

// A copy replaced from a point on, again and again: the spare that lags it holds bytes the copy
// no longer has, and only the bytes both share may be kept from it.
TEST(GrowingCopy, ReplacingFromAPointKeepsOnlyWhatCameBeforeIt) {
    const TempDir dir;
    const fs::path target = dir.path() / "s.jsonl";
    write_text_file(target, "abcdef");
    auto spare = GrowingCopy::write_spare(target, "abcdef");
    ASSERT_TRUE(spare) << spare.error();
    auto copy = GrowingCopy::adopt(target, file_at(target), *spare);
    ASSERT_TRUE(copy) << copy.error();

    struct Step {
        std::optional<std::uint64_t> keep;  // none: appended
        const char* bytes;
        const char* copy;
    };
    const Step steps[] = {
        {3, "XY", "abcXY"}, {4, "Z", "abcXZ"},  {std::nullopt, "!", "abcXZ!"}, {0, "new", "new"}, {99, "er", "newer"},
        {1, "", "n"},       {1, "ext", "next"},
    };
    for (const Step& step : steps) {
        const auto done = step.keep ? copy->replace_after(*step.keep, step.bytes) : copy->append(step.bytes);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(read_text_file(target), step.copy) << step.bytes;
        EXPECT_EQ(copy->size(), std::string_view(step.copy).size());
    }
}

}  // namespace
}  // namespace sessalink
