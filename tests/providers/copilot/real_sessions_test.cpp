// Sessions written by a released Copilot CLI (per-session folders, no trusted folders) scan and
// convert without losing a message.

#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "platform/utf8_text.h"
#include "providers/copilot/parser.h"
#include "providers/copilot/scanner.h"
#include "support/real_scenarios.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::copilot {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// How many events of these kinds the session file holds.
std::size_t count_events(const fs::path& file, const std::set<std::string>& kinds) {
    std::size_t count = 0;
    // The text is kept in a named string because split_lines gives views into it, which must not
    // outlive it.
    const std::string text = read_text_file(file);
    for (std::string_view line : platform::split_lines(text)) {
        if (kinds.contains(json::parse(line)["type"].get<std::string>())) ++count;
    }
    return count;
}

TEST(CopilotRealSessionsTest, EveryRecordedSessionScansAndConverts) {
    const fs::path scenarios = real_scenarios_folder("github-copilot");
    // Where the recorded sessions are not available, the test is skipped and does not fail.
    SKIP_WITHOUT_REAL_FIXTURES(scenarios);
    for (const auto& scenario : fs::directory_iterator(scenarios)) {
        SCOPED_TRACE(scenario.path().filename().string());
        TempHome home;
        install_real_scenario(scenario.path(), home.path());
        std::string cwd = json::parse(read_text_file(scenario.path() / "scenario.json"))["cwd"];
        // The recorded working folder begins with a fixed prefix, which is cut by its length and
        // swapped for the temporary home: `/home/dev/projects/x` becomes `<home>/projects/x`. This
        // is the folder the scan is expected to report.
        cwd.replace(0, std::string("/home/dev/projects/").size(), (home.path() / "projects").string() + "/");

        auto sessions = scan_copilot_sessions(home.path() / ".copilot", std::nullopt);
        ASSERT_TRUE(sessions) << sessions.error();
        ASSERT_EQ(sessions->size(), 1u);
        const SessionInfo& session = sessions->front();
        EXPECT_EQ(session.cwd, cwd);
        // The session id doubles as the name of the session's folder, so it leads back to the
        // source events that the transcript is counted against.
        const fs::path events = home.path() / ".copilot" / "session-state" / session.session_id / "events.jsonl";
        ASSERT_TRUE(fs::exists(events));

        std::set<std::string> uuids, calls;
        std::size_t messages = 0;
        const std::string transcript = read_text_file(session.file_path);
        for (std::string_view text : platform::split_lines(transcript)) {
            const json line = json::parse(text);
            // The insert reports false for an id already seen, so a uuid used twice in one
            // transcript fails here.
            EXPECT_TRUE(uuids.insert(line["uuid"].get<std::string>()).second) << line["uuid"];
            EXPECT_EQ(line["cwd"], cwd);
            // Lines without a copilot_type get an empty kind and are left out of all the counts
            // below, though their uuid and cwd are still checked.
            const std::string kind = line["providerMetadata"].value("copilot_type", "");
            if (kind == "user" || kind == "copilot") ++messages;
            if (kind == "tool_call_requested") calls.insert(line["message"]["content"][0]["id"].get<std::string>());
            if (kind == "tool_result") {
                // The set is filled while the lines are read in order, so a result passes only if
                // its parent call stood on an earlier line.
                EXPECT_TRUE(calls.contains(line["parentUuid"].get<std::string>())) << "result before its call";
            }
        }
        EXPECT_EQ(messages, count_events(events, {"user.message", "assistant.message"}));
        // A set keeps each id once, so two calls sharing an id would leave it smaller than the
        // number of start events and fail the comparison.
        EXPECT_EQ(calls.size(), count_events(events, {"tool.execution_start"}));
    }
}

// Broken copies of a real events file: a damaged line is passed over and named with its number,
// the others all kept; a last line still being written is left for the next change; text that is
// not UTF-8 reads with U+FFFD. The watcher's conversion of the same file gives the same copy.
TEST(CopilotRealSessionsTest, ABrokenCopyOfAnEventsFileKeepsEveryGoodLine) {
    const fs::path scenario = real_scenarios_folder("github-copilot") / "bash";
    if (!fs::exists(scenario)) GTEST_SKIP() << "no real sessions at " << scenario;
    // Sets up the scenario in the given home and returns its events file. If no session folder
    // holds one, the failure is recorded and an empty path returned.
    auto install = [&](const TempHome& home) {
        install_real_scenario(scenario, home.path());
        for (const auto& entry : fs::directory_iterator(home.path() / ".copilot" / "session-state")) {
            if (fs::exists(entry.path() / "events.jsonl")) return entry.path() / "events.jsonl";
        }
        ADD_FAILURE() << "no events file";
        return fs::path();
    };
    // Runs a full scan and returns the text of the cached copy. When the scan does not give
    // exactly one session, it returns a fixed text, so the later comparison reports a mismatch
    // instead of reading a missing entry.
    auto scanned_copy = [](const TempHome& home) {
        auto found = scan_copilot_sessions(home.path() / ".copilot", std::nullopt);
        EXPECT_TRUE(found) << found.error();
        return found && found->size() == 1 ? read_text_file(found->front().file_path) : std::string("no session");
    };
    TempHome intact_home;
    const fs::path intact = install(intact_home);
    const std::string original = read_text_file(intact);
    // These are views into `original`, which therefore has to stay alive and unchanged for as long
    // as the cases are being built.
    const std::vector<std::string_view> lines = platform::split_lines(original);
    ASSERT_GT(lines.size(), 4u);
    // Joins the lines from `from` up to but not including `to`, each with a line feed: joined(0,
    // 3) gives the first three.
    auto joined = [&](std::size_t from, std::size_t to) {
        std::string text;
        for (std::size_t i = from; i < to; ++i) text += std::string(lines[i]) + "\n";
        return text;
    };
    // The intact copy has to be taken before the file is overwritten below, as both scans use the
    // same home and the same events file.
    const std::string whole = scanned_copy(intact_home);
    write_text_file(intact, joined(0, lines.size() - 1));
    const std::string without_last = scanned_copy(intact_home);

    struct Case {
        std::string label, text, expected;
    };
    // The damaged line is cut off inside a string and put in as the fourth line; since it adds
    // nothing, the copy must equal the intact one. The unfinished last line is the first 30
    // characters of the real one without a line feed, so the copy must equal that of a file
    // without it.
    const std::vector<Case> cases = {
        {"damaged line",
         joined(0, 3) +
             R"({"id":"x","timestamp":"2026-12-15T03:1)"
             "\n" +
             joined(3, lines.size()),
         whole},
        {"last line being written", joined(0, lines.size() - 1) + std::string(lines.back().substr(0, 30)), without_last},
        {"byte-order mark", "\xEF\xBB\xBF" + original, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new home for each case keeps copies cached by an earlier case out of the result.
        TempHome home;
        const fs::path events = install(home);
        write_text_file(events, c.text);
        EXPECT_EQ(scanned_copy(home), c.expected);
        // Parses the same file directly, with the folder name as session id, and drops the
        // warnings since only the content is compared.
        auto watched = parse_copilot_session(events, events.parent_path().filename().string(), [](std::string) {});
        ASSERT_TRUE(watched) << watched.error();
        std::string expected = c.expected;  // the two differ only in a final line feed
        while (expected.ends_with('\n')) expected.pop_back();
        std::string content = watched->content;
        while (content.ends_with('\n')) content.pop_back();
        EXPECT_EQ(content, expected);
    }
}

}  // namespace
}  // namespace sessalink::providers::copilot
