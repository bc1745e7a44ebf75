// A session that grows by appended lines is converted from where the last conversion stopped,
// and its copy is always the one a whole conversion of the file gives.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include <fmt/format.h>

#include "providers/claude/session_converter.h"
#include "support/growing_file.h"
#include "support/real_scenarios.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::claude {
namespace {
namespace fs = std::filesystem;

// Writes `text` to `file` in the pieces that `cuts` end, converting after each piece as a watcher
// does, and checks every copy (or failure: no working folder yet) against the whole conversion of
// the same bytes, made first, as both write the same copy.
void expect_growth_matches_whole(const fs::path& file, std::string_view session_id, std::string_view text,
                                 const std::vector<std::size_t>& cuts) {
    // The expected result for each cut, by index: the copy's text, or nullopt where the conversion
    // failed, so that failures are compared as well as texts.
    std::vector<std::optional<std::string>> whole;
    for (const std::size_t cut : cuts) {
        write_text_file(file, text.substr(0, cut));
        auto copy = convert_claude_session(file, session_id, std::nullopt);
        // The text is kept rather than the path, since the next cut's conversion writes over the
        // same copy.
        whole.push_back(copy ? std::optional(read_text_file(*copy)) : std::nullopt);
    }
    // The last cut left its text in the file. Without the removal, the first append below would
    // land after it instead of starting an empty session.
    fs::remove(file);
    ClaudeSessionConverter converter;
    // Empty for the first call, then handed back unchanged to each later one: it is what lets a
    // conversion go on from the one before.
    std::optional<ClaudeResumeState> state;
    std::size_t written = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "after byte " << cuts[i]);
        // The cuts must ascend and stay within the text. The length is an unsigned difference, so
        // a cut below `written` would wrap round and append the whole rest of the text. With cuts
        // 100 and 103, the second piece is the 3 bytes from 100 on.
        append_text(file, text.substr(written, cuts[i] - written));
        written = cuts[i];
        auto copy = converter.convert_growing(file, session_id, state);
        // Asserted, not just expected, because `*whole[i]` below is only valid when both sides
        // succeeded. A failure here returns from this helper, not from the test that called it.
        ASSERT_EQ(copy.has_value(), whole[i].has_value());
        if (copy) {
            EXPECT_EQ(read_text_file(*copy), *whole[i]);
        }
    }
}

// Sets up one session file in a temporary home, whose lines name a project folder that exists
// there. The tests write the session themselves, since SetUp only fixes its path.
class SessionGrowthTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_text_file(project_ / "package.json", R"({"name": "demo-app"})");
        file_ = home_.path() / ".claude" / "projects" / "-work-demo" / "s1.jsonl";
    }

    // One complete user line, newline included. Doubled braces are fmt's escape for a single one.
    // `n` marks the line in both uuid and seconds, so entry(3) gives "u3" at 00:00:03, and `n %
    // 60` keeps the seconds valid. `text` goes in unescaped, so it must hold no quotes or
    // backslashes.
    std::string entry(int n, std::string_view text = "hello") const {
        return fmt::format(R"({{"type":"user","uuid":"u{}","timestamp":"2025-01-01T00:00:{:02}Z","sessionId":"s1","cwd":"{}",)"
                           R"("message":{{"role":"user","content":"{}"}}}})"
                           "\n",
                           n, n % 60, project_.string(), text);
    }

    // The range is half open: entries(0, 3) gives u0, u1 and u2, and entries(3, 4) gives u3 alone,
    // so consecutive calls neither overlap nor leave a gap.
    std::string entries(int from, int to) const {
        std::string text;
        for (int n = from; n < to; ++n) text += entry(n);
        return text;
    }

    // Converts with no earlier state. It writes the same copy as the growing conversion, so a test
    // that wants the grown text has to read it before calling this. A failed conversion is
    // reported and gives an empty text, because ASSERT cannot be used in a function that returns a
    // value.
    std::string convert_whole_now() const {
        auto copy = convert_claude_session(file_, "s1", std::nullopt);
        EXPECT_TRUE(copy) << copy.error().message;
        return copy ? read_text_file(*copy) : std::string();
    }

    TempHome home_;
    // Uses `home_`, so it has to stay declared after it: members are initialized in the order of
    // their declaration.
    fs::path project_ = home_.path() / "work" / "demo";
    fs::path file_;
};

TEST_F(SessionGrowthTest, AppendedLinesAloneExtendTheCopyWhichReadersSeeWholeAndUnchanged) {
    write_text_file(file_, entries(0, 3));
    ClaudeSessionConverter converter;
    std::optional<ClaudeResumeState> state;
    auto copy = converter.convert_growing(file_, "s1", state);
    ASSERT_TRUE(copy) << copy.error().message;
    ASSERT_TRUE(state);
    // Left unread until the copy has grown three times, so that what it then yields shows whether
    // a reader who opened the copy early is disturbed by the growth.
    std::ifstream reader(*copy, std::ios::binary);  // opened before the copy grows
    const std::string before = read_text_file(*copy);

    for (int round = 0; round < 3; ++round) {
        // One line per round: u3, u4, then u5.
        append_text(file_, entries(3 + round, 4 + round));
        ASSERT_TRUE(converter.convert_growing(file_, "s1", state));
        ASSERT_TRUE(state);
        // Each appended text ends in a newline, so no torn line is left over and the resume point
        // reaches the end of the file.
        EXPECT_EQ(state->resume.offset, fs::file_size(file_));
        EXPECT_EQ(hidden_files_near(*copy), 2U) << "grown in place, not converted whole";
    }
    // Read before convert_whole_now() writes the same copy anew, or the comparison would set the
    // whole conversion against itself.
    const std::string grown = read_text_file(*copy);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), before);
    EXPECT_EQ(grown, convert_whole_now());
}

TEST_F(SessionGrowthTest, AnyChangeBeforeTheResumePointConvertsWhole) {
    // Four lines, u0 to u3, which are converted before each change, so the resume point lies
    // behind them.
    const std::string start = entries(0, 4);
    struct Case {
        std::string name;
        std::function<void()> change;
    };
    // The first two cases end with six lines, more than the four at the start, so the file's size
    // alone looks like ordinary growth. The shrinking case cuts between lines: the four are
    // equally long, so half the bytes are exactly u0 and u1.
    const std::vector<Case> cases = {
        {"replaced by another file",
         [&] {
             // Written beside the session under another name, then renamed over it, so the path
             // stays the same while the file behind it is a different one.
             const fs::path other = file_.parent_path() / "other";
             write_text_file(other, entry(0, "replaced") + entries(1, 6));
             fs::rename(other, file_);
         }},
        {"truncated, then grown past its old size",
         [&] {
             fs::resize_file(file_, 0);
             append_text(file_, entry(0, "again") + entries(1, 6));
         }},
        {"shrunk below the resume point", [&] { fs::resize_file(file_, start.size() / 2); }},
        {"an earlier line rewritten in place",
         [&] {
             // Opening for both reading and writing keeps the contents; a plain output stream
             // would empty the file first.
             std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
             out.seekp(static_cast<std::streamoff>(start.find("hello")));
             // As long as the "hello" it replaces, so no later byte moves and the size stays the
             // same.
             out << "HELLO";
             // Closed before the append, so that the buffered bytes are in the file when the next
             // conversion reads it.
             out.close();
             append_text(file_, entries(4, 5));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text_file(file_, start);
        // A new converter and state for each case, so that none resumes from what the case before
        // it left.
        ClaudeSessionConverter converter;
        std::optional<ClaudeResumeState> state;
        ASSERT_TRUE(converter.convert_growing(file_, "s1", state));
        ASSERT_TRUE(state);
        c.change();
        auto copy = converter.convert_growing(file_, "s1", state);
        ASSERT_TRUE(copy) << copy.error().message;
        const std::string grown = read_text_file(*copy);
        EXPECT_EQ(grown, convert_whole_now());
    }
}

TEST_F(SessionGrowthTest, ALineTornAtTheResumePointIsTakenOnceItIsWhole) {
    const std::string text = entries(0, 5);
    const std::vector<std::size_t> ends = line_ends(text);
    // The cuts fall 17 bytes into the fourth line, 3 bytes further on, one byte short of that
    // line's end, at its end, and at the end of the text. The first three conversions thus meet an
    // unfinished line.
    const std::size_t torn = ends[2] + 17;
    expect_growth_matches_whole(file_, "s1", text, {torn, torn + 3, ends[3] - 1, ends[3], text.size()});
}

TEST_F(SessionGrowthTest, ACopyReplacedByAnotherWriterIsConvertedWhole) {
    write_text_file(file_, entries(0, 2));
    ClaudeSessionConverter converter;
    std::optional<ClaudeResumeState> state;
    auto copy = converter.convert_growing(file_, "s1", state);
    ASSERT_TRUE(copy);
    // The state still describes the copy as the converter left it, while the session itself only
    // grows by a line. The foreign text is thus the one thing that rules out extending the copy.
    write_text_file(*copy, "written by someone else");
    append_text(file_, entries(2, 3));
    ASSERT_TRUE(converter.convert_growing(file_, "s1", state));
    EXPECT_EQ(read_text_file(*copy), convert_whole_now());
}

TEST_F(SessionGrowthTest, AChangedSubAgentTranscriptConvertsWhole) {
    // The `agentId` "a1" in this line is what ties the session to the transcript agent-a1.jsonl.
    const std::string agent_line = fmt::format(
        R"({{"type":"user","uuid":"t1","timestamp":"2025-01-01T00:00:01Z","sessionId":"s1","cwd":"{}",)"
        R"("message":{{"role":"user","content":"done"}},"toolUseResult":{{"agentId":"a1"}}}})"
        "\n",
        project_.string());
    const fs::path agent = file_.parent_path() / "s1" / "subagents" / "agent-a1.jsonl";
    write_text_file(agent, entry(50, "first"));
    write_text_file(file_, entries(0, 2) + agent_line);
    ClaudeSessionConverter converter;
    std::optional<ClaudeResumeState> state;
    ASSERT_TRUE(converter.convert_growing(file_, "s1", state));
    // The session's own earlier lines stay as they were; only the transcript they refer to has
    // changed.
    append_text(agent, entry(51, "second"));
    append_text(file_, entries(3, 4));
    auto copy = converter.convert_growing(file_, "s1", state);
    ASSERT_TRUE(copy);
    const std::string grown = read_text_file(*copy);
    // The comparison below would also hold if both conversions left the transcript out, so the new
    // line is looked for by its uuid.
    EXPECT_NE(grown.find("u51"), std::string::npos);
    EXPECT_EQ(grown, convert_whole_now());
}

TEST(RealClaudeSessionGrowthTest, EveryRealSessionGrownLineByLineOrInRandomPiecesMatchesItsWholeConversion) {
    const fs::path scenarios = real_scenarios_folder("claude-code");
    SKIP_WITHOUT_REAL_FIXTURES(scenarios);
    // A fixed seed gives the same sequence of numbers on each run, though the order in which
    // folders are listed is unspecified and may hand them to other sessions.
    std::mt19937 random(48);
    int sessions = 0;
    for (const auto& scenario : fs::directory_iterator(scenarios)) {
        TempHome home;
        install_real_scenario(scenario.path(), home.path());
        for (const auto& project : fs::directory_iterator(home.path() / ".claude" / "projects")) {
            for (const auto& entry : fs::directory_iterator(project.path())) {
                const std::string name = entry.path().filename().string();
                // Sub-agent transcripts are not converted as sessions of their own.
                if (!name.ends_with(".jsonl") || name.starts_with("agent-")) continue;
                SCOPED_TRACE(scenario.path().filename().string() + "/" + name);
                ++sessions;
                // Read up front, because expect_growth_matches_whole() rewrites and removes this
                // very file.
                const std::string text = read_text_file(entry.path());
                const std::string id = entry.path().stem().string();
                const std::vector<std::size_t> ends = line_ends(text);
                // The last line end is left out, as a split there would leave no further line to
                // append. Adding to `split` instead of subtracting from size() keeps an empty list
                // from wrapping round.
                for (std::size_t split = 0; split + 1 < ends.size(); ++split) {
                    expect_growth_matches_whole(entry.path(), id, text, {ends[split], text.size()});
                }
                expect_growth_matches_whole(entry.path(), id, text, random_cuts(text, random, 3000));
            }
        }
    }
    // Without this the test would pass if the loops found no sessions at all.
    EXPECT_GT(sessions, 10);
}

}  // namespace
}  // namespace sessalink::providers::claude
