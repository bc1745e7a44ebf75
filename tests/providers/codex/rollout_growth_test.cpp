// A rollout file that grows by appended lines is converted from where the last conversion stopped,
// and the copy it extends is always the one a whole conversion of the file gives.

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "providers/codex/rollout_file.h"
#include "support/growing_file.h"
#include "support/real_scenarios.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::codex {
namespace {
namespace fs = std::filesystem;

// Grown and whole conversions are given the same id, so a difference between their copies cannot
// come from it.
constexpr std::string_view kSessionId = "01a277b0-62e2-7690-bdbf-c610e0ce0aca";

// Accepts the fault so that the conversion goes on past the bad line.
Status pass_over(const LineFault& /*fault*/) { return {}; }

// Writes `text` to `file` in the pieces that `cuts` end and keeps a copy as a watcher does: the
// whole conversion first, then only what each piece adds. After every piece the copy, its
// working folder and its count of lines are those of a whole conversion.
void expect_growth_matches_whole(const fs::path& file, std::string_view text, const std::vector<std::size_t>& cuts) {
    // The same path is used for many runs, and append_text would otherwise add to what the last
    // run left.
    fs::remove(file);
    // Empty until a whole conversion leaves a resume point; as long as it is empty, the next piece
    // is converted from the start.
    std::optional<RolloutResume> resume;
    std::string copy;
    std::size_t written = 0;
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE(testing::Message() << "after byte " << cut);
        // The cuts must not decrease, or the length would wrap around. With cuts 10 and 25 the
        // pieces are bytes 0 to 9 and 10 to 24.
        append_text(file, text.substr(written, cut - written));
        written = cut;
        // A new converter for each piece, so that whatever carries over from earlier pieces has to
        // travel in `resume`.
        RolloutConverter converter;
        RolloutText converted;
        if (resume && can_resume(resume->point, file)) {
            // The last argument tells whether the copy is still empty. The call also has to move
            // *resume on, or the next piece would add the same lines to the copy again.
            auto appended = converter.convert_appended(file, kSessionId, pass_over, *resume, copy.empty());
            ASSERT_TRUE(appended) << appended.error().message;
            copy += appended->text;
            converted = *appended;
        } else {
            auto whole = converter.convert(file, kSessionId, pass_over, &resume);
            ASSERT_TRUE(whole) << whole.error().message;
            // A whole conversion replaces the copy, where an appended one extends it.
            copy = whole->text;
            converted = *whole;
        }
        // The reference asks for no resume point and shares nothing with the conversion under
        // test.
        RolloutConverter reference;
        auto expected = reference.convert(file, kSessionId, pass_over);
        ASSERT_TRUE(expected);
        EXPECT_EQ(copy, expected->text);
        EXPECT_EQ(converted.cwd, expected->cwd);
        EXPECT_EQ(converted.session_id, expected->session_id);
        EXPECT_EQ(converted.content_lines, expected->content_lines);
    }
}

// The files come in the order of the directory iterator, so callers must not count on a particular
// one being first.
std::vector<fs::path> real_rollouts() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(real_scenarios_folder("codex"))) {
        if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
    }
    return files;
}

TEST(RolloutGrowthTest, EveryRealRolloutGrownLineByLineOrInRandomPiecesMatchesItsWholeConversion) {
    SKIP_WITHOUT_REAL_FIXTURES(real_scenarios_folder("codex"));
    TempDir folder;
    const fs::path file = folder.path() / "rollout.jsonl";
    // The fixed seed gives the same random sequence on each run, so a failure can be repeated.
    std::mt19937 random(48);
    const std::vector<fs::path> rollouts = real_rollouts();
    ASSERT_GE(rollouts.size(), 5U);
    for (const fs::path& rollout : rollouts) {
        SCOPED_TRACE(rollout.string());
        const std::string text = read_text_file(rollout);
        const std::vector<std::size_t> ends = line_ends(text);
        std::vector<std::size_t> every_line(ends.begin(), ends.end());
        // Adds the end of the text when the last line has no line feed, so that the final piece
        // completes the file.
        if (every_line.empty() || every_line.back() != text.size()) every_line.push_back(text.size());
        expect_growth_matches_whole(file, text, every_line);
        // Grows the file in two pieces, split at one line end after another. The last end is left
        // out, as little or nothing would follow it; adding 1 on the left keeps an empty list from
        // wrapping around.
        for (std::size_t split = 0; split + 1 < ends.size(); ++split) {
            expect_growth_matches_whole(file, text, {ends[split], text.size()});
        }
        expect_growth_matches_whole(file, text, random_cuts(text, random, 2000));
    }
}

TEST(RolloutGrowthTest, AFileChangedBeforeTheResumePointCannotBeResumed) {
    SKIP_WITHOUT_REAL_FIXTURES(real_scenarios_folder("codex"));
    TempDir folder;
    const fs::path file = folder.path() / "rollout.jsonl";
    const std::string text = read_text_file(real_rollouts().front());
    // The offset just behind a line feed near the middle, so the file starts out as whole lines.
    const std::size_t half = line_ends(text)[line_ends(text).size() / 2];
    struct Case {
        std::string name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"replaced by another file",
         [&] {
             // The bytes before the resume point are the same and the file is longer, so only its
             // being another file gives the change away.
             write_text_file(folder.path() / "other", text);
             fs::rename(folder.path() / "other", file);
         }},
        {"truncated, then grown past its old size",
         [&] {
             // The file stays the same one and ends up longer than before, so neither identity nor
             // size is enough to notice it; the bytes at its start differ.
             fs::resize_file(file, 0);
             append_text(file, text.substr(half) + text);
         }},
        {"shrunk below the resume point", [&] { fs::resize_file(file, half - 1); }},
        {"an earlier byte rewritten in place",
         [&] {
             // Opening for reading and writing keeps the content. The size stays as it was, and
             // one byte ten places before the resume point changes.
             std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
             out.seekp(static_cast<std::streamoff>(half - 10));
             out << 'X';
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the first half for each case, since the one before has altered or replaced the
        // file.
        write_text_file(file, text.substr(0, half));
        RolloutConverter converter;
        std::optional<RolloutResume> resume;
        ASSERT_TRUE(converter.convert(file, kSessionId, pass_over, &resume));
        ASSERT_TRUE(resume);
        // Shows that the point was usable, so the refusal below is due to the change alone.
        ASSERT_TRUE(can_resume(resume->point, file));
        c.change();
        EXPECT_FALSE(can_resume(resume->point, file));
    }
}

TEST(RolloutGrowthTest, ALastLineWithoutItsLineFeedThatConvertsLeavesNoResumePoint) {
    SKIP_WITHOUT_REAL_FIXTURES(real_scenarios_folder("codex"));
    TempDir folder;
    const fs::path file = folder.path() / "rollout.jsonl";
    const std::string text = read_text_file(real_rollouts().front());
    // Drops just the line feed of the third line, whose JSON is complete and therefore converts.
    write_text_file(file, text.substr(0, line_ends(text)[2] - 1));
    RolloutConverter converter;
    std::optional<RolloutResume> resume;
    ASSERT_TRUE(converter.convert(file, kSessionId, pass_over, &resume));
    // With no resume point, the next piece leads to a whole conversion, as in
    // expect_growth_matches_whole.
    EXPECT_FALSE(resume);
}

}  // namespace
}  // namespace sessalink::providers::codex
