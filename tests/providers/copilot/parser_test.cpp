/*
 * Checks the path from a session file on disk to a converted transcript, along with the helpers
 * that pick a session's project and id. Most tests write events into a temporary Copilot home,
 * parse the file and inspect the resulting session, its transcript lines and the warnings or log
 * entries it caused. The project matching and session id tests call their functions directly on
 * made-up paths and events.
 */
#include "providers/copilot/parser.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "canonical/canonical_writer.h"
#include "logs/log_entry.h"
#include "logs/logging.h"
#include "platform/utf8_text.h"
#include "providers/copilot/converter.h"
#include "providers/copilot/copilot_home.h"

namespace sessalink::providers::copilot {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Parses each transcript line as its own JSON document. A line that is not valid JSON throws,
// which fails the calling test.
std::vector<json> lines_of(const std::string& content) {
    std::vector<json> lines;
    for (std::string_view line : platform::split_lines(content)) lines.push_back(json::parse(line));
    return lines;
}

// Each test gets a fresh home, so settings, session files and logs do not carry over. The leading
// `::` is needed because plain `testing` would find sessalink::testing here.
class CopilotParserTest : public ::testing::Test {
protected:
    // Returns the full path so that a call can be passed straight to the parser. Writing the same
    // name again replaces the text, which the table test below relies on.
    fs::path write(std::string_view name, std::string_view text) {
        write_text_file(copilot_.session_state / name, text);
        return copilot_.session_state / name;
    }

    testing::CopilotHome copilot_;
};

TEST_F(CopilotParserTest, TrustedFolderNamesTheProjectAndTheWorkingFolder) {
    copilot_.trust_project();
    // The events record "xyz" as their session id while the caller passes "abc". The caller's id
    // has to win, both in the session and on each transcript line.
    auto session = parse_copilot_session(write("abc.jsonl", copilot_.events("xyz")), "abc");
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->session_id, "abc");
    EXPECT_EQ(session->project_name, "shop");
    EXPECT_EQ(session->project_path, copilot_.project.string());
    // From 10:00:00 to 10:00:05.5 is 5.5 seconds, so 5500 ms.
    EXPECT_EQ(session->duration_ms, 5500);

    const auto lines = lines_of(session->content);
    // Five events give five lines, so the start and abort events are kept as well as the message
    // and the tool call with its result.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.front()["type"], "meta");
    EXPECT_EQ(lines.front()["message"]["content"], "Session started");
    for (const json& line : lines) {
        EXPECT_EQ(line["sessionId"], "abc");
        EXPECT_EQ(line["cwd"], copilot_.project.string());
    }
    // The abort event's data is null, so there is no reason to quote and "unknown" stands in for
    // it.
    EXPECT_EQ(lines.back()["message"]["content"], "Session aborted: unknown");
}

TEST_F(CopilotParserTest, WithoutATrustedFolderTheRecordedWorkingFolderIsUsed) {
    std::string events = copilot_.events();
    // The `startTime` key occurs only in the session.start data, so the search lands there and the
    // context object is added as its next sibling.
    const std::string start_data = R"("startTime":"2025-01-01T10:00:00Z")";
    events.replace(events.find(start_data), start_data.size(), start_data + R"(,"context":{"cwd":"/recorded/proj"})");
    auto session = parse_copilot_session(write("a.jsonl", events), "a");
    ASSERT_TRUE(session);
    // The recorded folder supplies only the path. The name stays the general one because no
    // trusted folder matched.
    EXPECT_EQ(session->project_name, "copilot-sessions");
    EXPECT_EQ(session->project_path, "/recorded/proj");

    // With neither, the session has no working folder (and a broken settings file is no failure).
    write_text_file(copilot_.copilot / "config.json", "{");
    auto unplaced = parse_copilot_session(write("b.jsonl", copilot_.events()), "b");
    ASSERT_TRUE(unplaced);
    EXPECT_EQ(unplaced->project_name, "copilot-sessions");
    EXPECT_FALSE(unplaced->project_path);
    EXPECT_FALSE(lines_of(unplaced->content).front().contains("cwd"));
}

TEST_F(CopilotParserTest, FilesThatFailTheParse) {
    // A minimal start event that still parses: its version is a string and its start time is not a
    // time.
    const std::string start =
        R"({"id":"e1","timestamp":"2025-01-01T10:00:00Z","type":"session.start","data":{"sessionId":"s","version":"1","producer":"p","copilotVersion":"c","startTime":"yesterday"}})";
    struct Case {
        std::string text;
        std::string error;  // empty: parses
    };
    // Blank lines and a leading byte-order mark are not events and do no harm, but a file holding
    // nothing except blank lines has no events. A session.start line that reads as an event but
    // lacks required data fails the whole file, unlike the damaged `{oops}` line, which costs only
    // itself.
    const std::vector<Case> cases = {
        {"", "No events found in session file"},
        {"\n  \r\n", "No events found in session file"},
        {R"({"id":"e","timestamp":"t","type":"user.message","data":{}})", "No session.start event found"},
        {start + "\n{oops}\n", ""},  // the damaged line is passed over
        {"\xEF\xBB\xBF" + start, ""},
        {R"({"id":"e","timestamp":"t","type":"session.start","data":{"sessionId":"s"}})",
         "Failed to parse session.start data: missing field"},
        {"\n" + start + "\r\n   \n", ""},
    };
    for (const Case& c : cases) {
        auto session = parse_copilot_session(write("case.jsonl", c.text), "case");
        if (c.error.empty()) {
            ASSERT_TRUE(session) << session.error();
            EXPECT_FALSE(session->start_time);  // "yesterday" is no time, and no failure either
            EXPECT_FALSE(session->duration_ms);
            continue;
        }
        ASSERT_FALSE(session) << c.text;
        // Only the beginning is compared, since the text after it may hold details such as the
        // name of the missing field.
        EXPECT_TRUE(session.error().starts_with(c.error)) << session.error();
    }
    EXPECT_TRUE(parse_copilot_session(copilot_.session_state / "none.jsonl", "none")
                    .error()
                    .starts_with("Failed to read session file: "));
}

// The file is read through simdjson where it can be; each line must still convert as the strict
// reader's event of it does, odd values and the events that need the strict form included.
TEST_F(CopilotParserTest, EveryLineConvertsAsItsEventAlone) {
    // These lines gather shapes that two JSON readers could treat differently: numbers at the edge
    // of 64 bits, -0, escapes, keys repeated inside data, and unsorted keys. They also cover tool
    // calls whose arguments are JSON text, plain text or an object, ids given as toolCallId or
    // callId, and results that are objects, arrays or empty. A key repeated inside data does not
    // damage the line, unlike a repeated top-level field.
    const std::vector<std::string> lines = {
        R"({"id":"e1","timestamp":"2025-01-01T10:00:00Z","type":"session.start","parentId":null,"data":{"sessionId":"s","version":1,"producer":"p","copilotVersion":"c","startTime":"2025-01-01T10:00:00Z","n":[-0,1.5,1e2,18446744073709551616,-9223372036854775808],"k":"\u00e9\n","k":"last","b":{"z":1,"a":[true,null]}}})",
        R"({"id":"e2","timestamp":"t","type":"user.message","data":{"content":"first","content":"second"},"extra":[1]})",
        R"({"id":"e3","timestamp":"t","type":"assistant.message","data":{"text":"hi","intentionSummary":1}})",
        R"({"id":"e4","timestamp":"t","type":"tool.execution_start","data":{"toolCallId":"c1","toolName":"view","arguments":"{\"b\":1,\"a\":2}"}})",
        R"({"id":"e5","timestamp":"t","type":"tool.execution_start","data":{"callId":"c2","name":"bash","arguments":"ls -la","toolTitle":"x"}})",
        R"({"id":"e6","timestamp":"t","type":"tool.execution_start","data":{"toolCallId":7,"arguments":{"path":"/x"}}})",
        R"({"id":"e7","timestamp":"t","type":"tool.execution_complete","data":{"toolCallId":"c1","result":{"content":{"b":[1,2.50],"a":"é"}}}})",
        R"({"id":"e8","timestamp":"t","type":"tool.execution_complete","data":{"callId":"c2","result":[1,{"y":null}]}})",
        R"({"id":"e9","timestamp":"t","type":"tool.execution_complete","data":{"toolCallId":"c3","result":""}})",
        R"({"id":"e10","timestamp":"t","type":"tool.execution_complete","data":{"toolCallId":"c4","result":{"content":"out"}}})",
        R"({"id":"e10b","timestamp":"t","type":"tool.execution_complete","data":{"toolCallId":"c5","success":false,"error":{"message":"denied","code":"rejected"}}})",
        R"({"id":"e11","timestamp":"t","type":"session.info","data":{"message":"m","infoType":"model"}})",
        R"({"id":"e12","timestamp":"t","type":"abort","data":{"reason":3},"parentId":"e11"})",
        R"({"id":"e13","timestamp":"2025-01-01T10:00:02Z","type":"something.new","data":null})",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    std::vector<std::string> warnings;
    // The callback receives the conversion warnings, so they can be compared with the ones built
    // below.
    auto session = parse_copilot_session(write("odd.jsonl", text), "odd",
                                         [&](std::string line) { warnings.push_back(std::move(line)); });
    ASSERT_TRUE(session) << session.error();

    std::string expected;
    std::vector<std::string> expected_warnings;
    for (const std::string& line : lines) {
        // The session id and the absent working folder must match what the parse used: "odd" was
        // passed in, and this home has no trusted folder and no recorded one.
        auto entry = convert_copilot_event(*read_copilot_event(line), "odd", std::nullopt);
        // An event that cannot be converted adds no transcript line, only a warning that ends in a
        // line feed.
        if (entry) ASSERT_TRUE(append_transcript_line(expected, *entry));
        else expected_warnings.push_back("Warning: Failed to convert event: " + entry.error() + "\n");
    }
    EXPECT_EQ(session->content, expected);
    EXPECT_EQ(warnings, expected_warnings);
    // Guards the comparison above: exactly one of the fourteen lines fails to convert, so the
    // warning path is really exercised and the other lines really reach the transcript.
    EXPECT_EQ(warnings.size(), 1u);
    // Only the first and last lines carry real times, 10:00:00 and 10:00:02. The "t" stamps
    // between them are passed over, leaving 2000 ms.
    EXPECT_EQ(session->duration_ms, 2000);

    // A line with a field given twice is damaged, whichever reader meets it: it is passed over and
    // named with its number.
    std::vector<std::string> named;
    auto twice = parse_copilot_session(
        write("twice.jsonl", lines[0] + "\n" + R"({"id":"a","id":"b","timestamp":"t","type":"x","data":1})" + "\n"),
        "twice", [&](std::string warning) { named.push_back(std::move(warning)); });
    ASSERT_TRUE(twice) << twice.error();
    // Damaged lines go to the provider's log and not to the callback, which stays empty here.
    EXPECT_TRUE(named.empty());
    // Once however often the file is read, at WARN in the Copilot log, not on standard error.
    ::testing::internal::CaptureStderr();
    // This second parse passes no callback, and the file is unchanged, so it must not log the
    // damaged line again.
    ASSERT_TRUE(parse_copilot_session(copilot_.session_state / "twice.jsonl", "twice"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    std::vector<std::string> logged;
    // If the log cannot be read the list is empty, and the size check below then fails.
    for (const LogEntry& entry : read_provider_logs("github-copilot").value_or(std::vector<LogEntry>{})) {
        if (entry.message.starts_with("⚠ Skipping line ")) logged.push_back(entry.level + " " + entry.message);
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("WARN ⚠ Skipping line 2 of " + (copilot_.session_state / "twice.jsonl").string() +
                                      ": Failed to parse event line: duplicate field `id`"))
        << logged[0];
}

// Placing a session reads the file: a tool call names the project before any tool result does.
TEST_F(CopilotParserTest, ToolCallsInTheFilePlaceItBeforeToolResults) {
    copilot_.trust(R"(["/w/a", "/w/b"])");
    std::string events = copilot_.events();
    // The result naming /w/a comes first in the file and the call naming /w/b after it, so a
    // search in plain file order would answer "a". The project read by the earlier events lies in
    // neither trusted folder and cannot decide the matter.
    events +=
        R"({"id":"r","timestamp":"t","type":"tool.execution_complete","data":{"toolCallId":"c","result":"see /w/a/x"}})"
        "\n"
        R"({"id":"c","timestamp":"t","type":"tool.execution_start","data":{"toolName":"bash","arguments":{"command":"ls /w/b/src"}}})";
    auto session = parse_copilot_session(write("placed.jsonl", events), "placed");
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->project_name, "b");
    EXPECT_EQ(session->project_path, "/w/b");
}

TEST(CopilotProjectMatchTest, TrustedFolderMatchesItselfAndWhatLiesBelowIt) {
    // /w/proj/src/a.cpp lies below all three folders and must give "proj", while /w/project2/a.txt
    // falls through to /w. The lone "/" is listed to show that it never becomes a project, even
    // for /wx, which lies directly below it.
    const std::vector<std::string> folders = {"/w/proj", "/w", "/"};
    struct Case {
        const char* path;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"/w/proj", "proj"},        {"/w/proj/src/a.cpp", "proj"},
        {"/w/project2/a.txt", "w"},  // a sibling sharing the prefix is not inside /w/proj
        {"/wx", std::nullopt},       // nor is /wx inside /w, and a bare root has no name
        {"C:\\w", std::nullopt},
    };
    for (const Case& c : cases) {
        auto match = match_trusted_folder(c.path, folders);
        EXPECT_EQ(match ? std::optional(match->name) : std::nullopt, c.name) << c.path;
    }
    // The folder comes back exactly as it was listed, trailing slash included, although matching
    // has to cope with that slash.
    EXPECT_EQ(match_trusted_folder("/b/x", std::vector<std::string>{"/b/"})->folder, "/b/");
}

TEST(CopilotProjectMatchTest, ToolCallsAreSearchedBeforeToolResults) {
    // Dereferences the result without a check, so it may only be given well-formed event lines.
    auto event = [](std::string_view line) { return *read_copilot_event(line); };
    const std::vector<std::string> folders = {"/w/a", "/w/b"};
    std::string eleven_lines;
    // Each piece ends in a backslash and an n, which is a line feed only once the JSON is read.
    // Ten of them put the path that follows on the eleventh line of the result.
    for (int i = 0; i < 10; ++i) eleven_lines += "line\\n";
    const std::vector<CopilotEvent> events = {
        event(R"({"id":"1","timestamp":"t","type":"tool.execution_complete","data":{"result":"see /w/a/x"}})"),
        event(R"({"id":"2","timestamp":"t","type":"tool.execution_start","data":{"arguments":{"command":"cd C:\\w && ls /w/b/src"}}})"),
    };
    // The command names `C:\w` before /w/b/src. The first path matches no trusted folder, and the
    // search has to go on to the next one.
    EXPECT_EQ(find_copilot_project(events, folders)->name, "b");
    // With the call left out, the result alone decides, so results do count when no call names a
    // folder.
    EXPECT_EQ(find_copilot_project(std::span(events).first(1), folders)->name, "a");

    const std::vector<CopilotEvent> deep = {
        event(R"({"id":"1","timestamp":"t","type":"tool.execution_complete","data":{"result":{"content":")" +
              eleven_lines + R"(/w/a"}}})")};
    // The result does name /w/a, but only on its eleventh line, which is too far down to count.
    EXPECT_FALSE(find_copilot_project(deep, folders));
    const std::vector<CopilotEvent> by_path = {
        event(R"({"id":"1","timestamp":"t","type":"tool.execution_start","data":{"arguments":{"path":"/w/a/f"}}})")};
    // A `path` argument places a session just as a shell command does.
    EXPECT_EQ(find_copilot_project(by_path, folders)->folder, "/w/a");
}

TEST(CopilotSessionIdTest, FlatFilesAndSessionFolders) {
    const fs::path state = "/h/.copilot/session-state";
    struct Case {
        fs::path file;
        std::optional<std::string> id;
    };
    // Only two shapes give an id: `<id>.jsonl` directly in the state folder, and
    // `<id>/events.jsonl` one level down. The extension is case-sensitive, names starting with a
    // dot are refused for files and folders alike, and deeper or outside paths have no id. None of
    // these files is created, so the path alone decides.
    const Case cases[] = {
        {state / "4f1c.jsonl", "4f1c"},
        {state / "4f1c" / "events.jsonl", "4f1c"},
        {state / ".4f1c.jsonl", std::nullopt},
        {state / "4f1c.json", std::nullopt},
        {state / "4f1c.JSONL", std::nullopt},
        {state / "4f1c" / "other.jsonl", std::nullopt},
        {state / "4f1c" / "checkpoints" / "events.jsonl", std::nullopt},
        {state / ".session-operation-locks" / "events.jsonl", std::nullopt},
        {state / "..", std::nullopt},
        {"/elsewhere/4f1c.jsonl", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(copilot_session_id(c.file, state), c.id) << c.file;
}

}  // namespace
}  // namespace sessalink::providers::copilot
