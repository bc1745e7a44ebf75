// An events file that grows by appended lines has only those converted into its copy, which is
// always the one a whole conversion of the file gives.

#include "providers/copilot/session_cache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include <fmt/format.h>

#include "base/provider_ids.h"
#include "logs/log_entry.h"
#include "logs/logging.h"
#include "providers/common/cache_path.h"
#include "providers/copilot/copilot_home.h"
#include "support/growing_file.h"
#include "support/real_scenarios.h"

namespace sessalink::providers::copilot {
namespace {
namespace fs = std::filesystem;

struct WholeCopy {
    fs::path path;
    std::string content;
};

// What converting the file as it is now gives, by the conversion that reads it whole.
std::optional<WholeCopy> whole_conversion(const fs::path& file, std::string_view session_id) {
    // Warnings are dropped here. A failed parse and a session without a cache path both end as
    // nullopt, so a caller can compare whether there is a copy but not why one is missing.
    auto session = parse_copilot_session(file, session_id, [](std::string) {});
    if (!session) return std::nullopt;
    auto path = canonical_cache_path(provider_id::github_copilot, session->project_path, session_id);
    if (!path) return std::nullopt;
    return WholeCopy{*path, session->content};
}

void quiet(std::string /*warning*/) {}

// Writes `text` to `file` in the pieces that `cuts` end, converting after each piece as the
// watcher does, and checks each copy (or failure) against the whole conversion of the same bytes.
void expect_growth_matches_whole(const fs::path& file, std::string_view session_id, std::string_view text,
                                 const std::vector<std::size_t>& cuts) {
    // Without the file and with growth empty, the first piece is converted from nothing and later
    // ones may extend it. The cuts are end offsets in ascending order: cuts 10 and 25 give the
    // pieces 0 to 9 and 10 to 24. A cut below the one before it would make the unsigned length
    // wrap and append the rest of the text.
    fs::remove(file);
    fs::create_directories(file.parent_path());
    // Carries what one conversion leaves for the next. With a fresh one per piece the test would
    // compare whole conversions with each other.
    std::optional<CopilotGrowth> growth;
    std::size_t written = 0;
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE(::testing::Message() << "after byte " << cut);
        append_text(file, text.substr(written, cut - written));
        written = cut;
        auto copy = write_canonical_copy(file, session_id, growth, quiet);
        const auto whole = whole_conversion(file, session_id);
        ASSERT_EQ(copy.has_value(), whole.has_value()) << (copy ? copy->string() : copy.error());
        if (!copy) continue;
        EXPECT_EQ(*copy, whole->path);
        EXPECT_EQ(read_text_file(*copy), whole->content);
        // growth is demanded just for pieces that end in a line feed; after a torn line the copy
        // alone is judged. The byte before the cut is read, so a cut that gets here must be above
        // zero.
        if (text[cut - 1] == '\n') {
            EXPECT_TRUE(growth) << "a file of whole lines is followed";
        }
    }
}

// Gives one line of the events file, line feed included. The data goes in as raw JSON, and doubled
// braces are literal ones to fmt. The seconds come from the length of the id, so "m1" gets 2 * 7 %
// 60 = 14 and ids of equal length share a timestamp.
std::string event(std::string_view id, std::string_view type, std::string_view data) {
    return fmt::format(R"({{"id":"{}","timestamp":"2025-01-01T10:00:{:02}Z","type":"{}","data":{}}})"
                       "\n",
                       id, id.size() * 7 % 60, type, data);
}

std::string start_event(const fs::path& cwd) {
    return event("e0", "session.start",
                 fmt::format(R"({{"sessionId":"g","version":1,"producer":"p","copilotVersion":"1","startTime":)"
                             R"("2025-01-01T10:00:00Z","context":{{"cwd":"{}"}}}})",
                             cwd.string()));
}

std::string message(std::string_view id, std::string_view text = "hello") {
    return event(id, "assistant.message", fmt::format(R"({{"content":"{}"}})", text));
}

// The call id is "c-" plus the event's id, as in tool_result, so a call and a result pair up when
// given the same id. The tests below use t1 and t2 for calls and r1 and r2 for results, so these
// do not pair.
std::string tool_call(std::string_view id, const fs::path& path) {
    return event(
        id, "tool.execution_start",
        fmt::format(R"({{"toolCallId":"c-{}","toolName":"view","arguments":{{"path":"{}"}}}})", id, path.string()));
}

std::string tool_result(std::string_view id, std::string_view output) {
    return event(id, "tool.execution_complete",
                 fmt::format(R"({{"toolCallId":"c-{}","result":{{"content":"{}"}}}})", id, output));
}

// Offers three projects: copilot_.project and other_ are trusted, recorded_ is not, so a test
// steers where a session is filed by the folders its events name.
class CopilotSessionGrowthTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const fs::path& project : {other_, recorded_}) {
            write_text_file(project / "package.json", fmt::format(R"({{"name": "{}"}})", project.filename().string()));
        }
        trust_both();
    }

    void trust_both() const {
        copilot_.trust(fmt::format(R"(["{}", "{}"])", copilot_.project.string(), other_.string()));
    }

    std::optional<WholeCopy> whole_now() const { return whole_conversion(file_, "g"); }

    static std::vector<std::string> damaged_line_log() {
        std::vector<std::string> lines;
        auto entries = read_provider_logs("github-copilot");
        for (const LogEntry& entry : entries.value_or(std::vector<LogEntry>{})) {
            if (entry.message.starts_with("⚠ Skipping line ")) lines.push_back(entry.level + " " + entry.message);
        }
        return lines;
    }
    static std::size_t damaged_lines_logged() { return damaged_line_log().size(); }
    static bool logged_damaged_line(const std::string& start) {
        const auto lines = damaged_line_log();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
    }

    // Must stay the first member: the paths below are initialised from it, and members are
    // initialised in order of declaration.
    testing::CopilotHome copilot_;
    fs::path other_ = copilot_.home.path() / "work" / "other";
    fs::path recorded_ = copilot_.home.path() / "work" / "recorded";
    fs::path file_ = copilot_.session_state / "g" / "events.jsonl";
};

TEST_F(CopilotSessionGrowthTest, AppendedEventsAloneExtendTheCopyAndWarnOnlyOfThemselves) {
    const std::string failing = tool_result("r1", "");  // a tool result without output does not convert
    // Two lines fail here in different ways: one reaches the warn callback and the other is logged
    // as a damaged line, so both counts below are 1.
    write_text_file(file_, copilot_.events("g") + failing + "{oops}\n");
    std::vector<std::string> warnings;
    auto warn = [&](std::string warning) { warnings.push_back(std::move(warning)); };
    std::optional<CopilotGrowth> growth;
    auto copy = write_canonical_copy(file_, "g", growth, warn);
    ASSERT_TRUE(copy) << copy.error();
    ASSERT_TRUE(growth);
    EXPECT_EQ(warnings.size(), 1U);
    EXPECT_EQ(damaged_lines_logged(), 1U);
    // The stream stays on the file it opened and reads nothing until the end of the test. If
    // growth wrote into that same file, the reader would see the new lines too and differ from the
    // earlier content.
    std::ifstream reader(*copy, std::ios::binary);  // opened before the copy grows
    const std::string before = read_text_file(*copy);

    const std::vector<std::pair<std::string, std::size_t>> rounds = {
        {message("m1"), 0}, {message("m2") + message("m3"), 0}, {tool_result("r2", "") + "{again}\n", 1}};
    for (const auto& [appended, warned] : rounds) {
        SCOPED_TRACE(appended);
        warnings.clear();
        append_text(file_, appended);
        ASSERT_EQ(write_canonical_copy(file_, "g", growth, warn), *copy);
        ASSERT_TRUE(growth);
        EXPECT_EQ(growth->resume.point.offset, fs::file_size(file_));
        // The content cannot tell growth from a whole conversion, since both give the same bytes.
        // The number of hidden files beside the copy can.
        EXPECT_EQ(hidden_files_near(*copy), 2U) << "grown in place, not converted whole";
        EXPECT_EQ(warnings.size(), warned);
    }
    EXPECT_EQ(damaged_lines_logged(), 2U);
    EXPECT_TRUE(logged_damaged_line("WARN ⚠ Skipping line 12 of " + file_.string() + ": "));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), before);
    EXPECT_EQ(read_text_file(*copy), whole_now()->content);
}

TEST_F(CopilotSessionGrowthTest, AnyChangeBeforeTheResumePointConvertsWhole) {
    const std::string start = copilot_.events("g");
    struct Case {
        std::string name;
        std::function<void(const fs::path& copy)> change;
    };
    const std::vector<Case> cases = {
        {"replaced by another file",
         [&](const fs::path&) {
             // The new file starts with the same bytes and is longer, so neither its size nor its
             // old lines betray the swap. Lying in the same folder keeps the rename within one
             // filesystem.
             const fs::path other = file_.parent_path() / "other";
             write_text_file(other, start + message("m1", "replaced"));
             fs::rename(other, file_);
         }},
        {"truncated, then grown past its old size",
         [&](const fs::path&) {
             // The same file ends up longer than before with its first line unchanged, so a check
             // of the size alone would take this for plain growth.
             fs::resize_file(file_, 0);
             append_text(file_, start.substr(0, start.find('\n') + 1) + message("m1", "again") + start);
         }},
        {"shrunk below the resume point",
         [&](const fs::path&) { fs::resize_file(file_, start.find("tool.execution_complete")); }},
        {"an earlier line rewritten in place",
         [&](const fs::path&) {
             // Opening with both in and out keeps the content, where out alone would truncate it.
             // "SHOW" is as long as "show", so no offset shifts, and closing flushes it before the
             // append.
             std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
             out.seekp(static_cast<std::streamoff>(start.find("show the readme")));
             out << "SHOW";
             out.close();
             append_text(file_, message("m1"));
         }},
        {"the copy replaced by another writer",
         [&](const fs::path& copy) {
             write_text_file(copy, "written by someone else");
             append_text(file_, message("m1"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text_file(file_, start);
        std::optional<CopilotGrowth> growth;
        auto copy = write_canonical_copy(file_, "g", growth, quiet);
        ASSERT_TRUE(copy) << copy.error();
        // Without this the second call would have nothing to resume from, and the case would pass
        // without testing the change.
        ASSERT_TRUE(growth);
        c.change(*copy);
        auto again = write_canonical_copy(file_, "g", growth, quiet);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(read_text_file(*again), whole_now()->content);
    }
}

TEST_F(CopilotSessionGrowthTest, TornAndUnendedLastLinesMatchTheWholeConversion) {
    const std::string text = copilot_.events("g") + message("m1") + message("m2") + message("m3");
    // Offsets just past each line feed. The events fill five lines, so ends[4] is where they stop,
    // and ends[5], ends[6] and text.size() close m1, m2 and m3.
    const std::vector<std::size_t> ends = line_ends(text);
    struct Case {
        std::string name;
        std::vector<std::size_t> cuts;
    };
    // The first row cuts m1's line inside its timestamp key, after 17 and then 20 bytes. In the
    // others ends[5] - 1 leaves m1 as complete JSON without a line feed: it is converted already,
    // so the feed that arrives later must neither add it again nor spoil the next line.
    const std::vector<Case> cases = {
        {"a line torn at the resume point, completed later", {ends[4] + 17, ends[4] + 20, ends[5], text.size()}},
        {"a converted last line without its line feed, then more lines", {ends[5] - 1, text.size()}},
        {"its line feed alone, then more lines", {ends[5] - 1, ends[5], ends[6], text.size()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_growth_matches_whole(file_, "g", text, c.cuts);
    }
}

// The events before the resume point placed the session; appended ones may place it elsewhere,
// which changes every line already in the copy and where the copy lies.
TEST_F(CopilotSessionGrowthTest, ASessionThatMovesIsConvertedWholeWhereItNowBelongs) {
    const fs::path shop = copilot_.project;
    struct Case {
        std::string name;
        std::string first, appended;
        std::string project;  // of the copy in the end
        bool grown_in_place;
        // Runs after the first conversion and before the append, so growth was made under the
        // older list of trusted folders.
        std::function<void()> between = [] {};
    };
    // Together the rows fix the precedence: a tool call in a trusted folder beats a tool result,
    // which beats the recorded folder, and of two of the same kind the first wins. So r2 after r1
    // and t2 after t1 leave the session in "shop" and the copy grows. In the last row "shop" loses
    // its trust, the call there stops counting and the session falls back to "recorded".
    const std::vector<Case> cases = {
        {"the recorded folder, then a tool call in a trusted folder", start_event(recorded_) + message("m1"),
         tool_call("t1", other_ / "a.txt"), "other", false},
        {"a tool result, then a tool call in another trusted folder",
         start_event(recorded_) + tool_result("r1", "see " + shop.string() + "/a"), tool_call("t1", other_ / "a"),
         "other", false},
        {"a tool result, then a tool result elsewhere",
         start_event(recorded_) + tool_result("r1", "see " + shop.string() + "/a"),
         tool_result("r2", "see " + other_.string() + "/a"), "shop", true},
        {"a tool call, then a tool call elsewhere", start_event(recorded_) + tool_call("t1", shop / "a"),
         tool_call("t2", other_ / "a") + message("m1"), "shop", true},
        {"a tool call, then the trusted folders change", start_event(recorded_) + tool_call("t1", shop / "a"),
         message("m1"), "recorded", false, [&] { copilot_.trust(fmt::format(R"(["{}"])", other_.string())); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trust_both();
        // Clears the session's folder but not the copies of earlier rows, so the search at the end
        // also finds one that a previous row left under another project.
        fs::remove_all(file_.parent_path());
        write_text_file(file_, c.first);
        std::optional<CopilotGrowth> growth;
        ASSERT_TRUE(write_canonical_copy(file_, "g", growth, quiet));
        ASSERT_TRUE(growth);
        c.between();
        append_text(file_, c.appended);
        auto copy = write_canonical_copy(file_, "g", growth, quiet);
        ASSERT_TRUE(copy) << copy.error();
        const auto whole = whole_now();
        ASSERT_TRUE(whole);
        EXPECT_EQ(*copy, whole->path);
        EXPECT_EQ(copy->parent_path().filename(), c.project);
        EXPECT_EQ(read_text_file(*copy), whole->content);
        EXPECT_EQ(hidden_files_near(*copy) == 2, c.grown_in_place);
        // The copy filed where the session was placed first goes with the move.
        std::vector<fs::path> copies;
        // Two levels up from the copy is the folder that holds the project folders, so a copy left
        // under another project is found too.
        for (const auto& entry : fs::recursive_directory_iterator(copy->parent_path().parent_path())) {
            if (entry.path().filename() == "g.jsonl") copies.push_back(entry.path());
        }
        EXPECT_EQ(copies, std::vector<fs::path>{*copy});
    }
}

TEST(CopilotRealSessionGrowthTest, EveryRealSessionGrownLineByLineOrInRandomPiecesMatchesItsWholeConversion) {
    const fs::path scenarios = real_scenarios_folder("github-copilot");
    SKIP_WITHOUT_REAL_FIXTURES(scenarios);
    std::mt19937 random(48);
    int sessions = 0;
    for (const auto& scenario : fs::directory_iterator(scenarios)) {
        TempHome home;
        install_real_scenario(scenario.path(), home.path());
        for (const auto& folder : fs::directory_iterator(home.path() / ".copilot" / "session-state")) {
            const fs::path events = folder.path() / "events.jsonl";
            if (!fs::exists(events)) continue;
            SCOPED_TRACE(scenario.path().filename().string());
            ++sessions;
            // Taken before the first run below, which deletes the file and rebuilds it from this
            // text.
            const std::string text = read_text_file(events);
            const std::string id = folder.path().filename().string();
            const std::vector<std::size_t> ends = line_ends(text);
            std::vector<std::size_t> every_line = ends;
            // A last line without a line feed still needs a cut: ends 40 and 90 in a text of 100
            // bytes give cuts 40, 90 and 100.
            if (every_line.empty() || every_line.back() != text.size()) every_line.push_back(text.size());
            expect_growth_matches_whole(events, id, text, every_line);
            // Converts the lines up to the split, then appends the rest at once. Writing the bound
            // as split + 1 avoids the unsigned wrap that ends.size() - 1 would have when there are
            // no line ends.
            for (std::size_t split = 0; split + 1 < ends.size(); ++split) {
                expect_growth_matches_whole(events, id, text, {ends[split], text.size()});
            }
            expect_growth_matches_whole(events, id, text, random_cuts(text, random, 2000));
        }
    }
    EXPECT_GE(sessions, 3);
}

}  // namespace
}  // namespace sessalink::providers::copilot
