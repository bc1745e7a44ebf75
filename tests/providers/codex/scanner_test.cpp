/*
 * Runs the Codex session scan against a temporary home and checks its three results: the sessions
 * returned, the copies written under the data folder and the provider's log. A test first writes
 * rollout files into dated folders below .codex/sessions, then scans, then reads copies and log,
 * since the scan is what fills both. Small JSON builders give the lines, and the fixture gives the
 * project folder they name as working folder. The last test calls the line and timestamp parsers
 * directly, without files.
 */
#include "providers/codex/scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logs/log_entry.h"
#include "logs/logging.h"
#include "support/longest_line.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::codex {
namespace {
namespace fs = std::filesystem;

// Each entry is put in front of those before it, which reverses the order of read_provider_logs;
// the scan's closing summary thus stands last, where log.back() looks for it. A failed read gives
// an empty list, as an empty log does.
std::vector<std::string> codex_log_lines() {
    std::vector<std::string> messages;
    if (auto entries = read_provider_logs("codex")) {
        for (const LogEntry& entry : *entries) messages.insert(messages.begin(), entry.level + " " + entry.message);
    }
    return messages;
}

// The arguments are pasted into the JSON unescaped, so a caller must pass text that is already
// valid inside a JSON string. No line feed is added: callers put one between lines.
std::string meta_line(std::string_view id, std::string_view cwd, std::string_view timestamp) {
    return R"({"timestamp":")" + std::string(timestamp) + R"(","type":"session_meta","payload":{"id":")" +
           std::string(id) + R"(","timestamp":"p","cwd":")" + std::string(cwd) + R"(","originator":"cli"}})";
}

std::string message_line(std::string_view timestamp, std::string_view text) {
    return R"({"timestamp":")" + std::string(timestamp) +
           R"(","type":"response_item","payload":{"type":"message","role":"user","content":")" + std::string(text) +
           R"("}})";
}

class CodexScannerTest : public ::testing::Test {
protected:
    void SetUp() override { write_text_file(project_ / "package.json", R"({"name": "alpha"})"); }

    fs::path day(std::string_view date) const { return sessions_ / std::string(date); }

    // Declared before project_ and sessions_, whose initialisers call home_.path(): members are
    // built in order of declaration.
    TempHome home_;
    fs::path project_ = home_.path() / "work" / "alpha";
    fs::path sessions_ = home_.path() / ".codex" / "sessions";
};

TEST_F(CodexScannerTest, WithoutSessionsFolderFindsNothingAndSaysNothing) {
    auto sessions = scan_codex_sessions(home_.path() / ".codex", std::nullopt);
    ASSERT_TRUE(sessions) << sessions.error();
    EXPECT_TRUE(sessions->empty());
    EXPECT_TRUE(codex_log_lines().empty());
}

TEST_F(CodexScannerTest, ImportsEveryRolloutAndWarnsAboutEachFileItCannotImport) {
    const std::string cwd = project_.string();
    // The duration expected below comes from this file: 10:00:00.000 to 10:00:01.500 is 1500 ms.
    // The world_state line's timestamp "t" is no time and the lines at the end are blank; neither
    // may disturb that result.
    write_text_file(day("2025/01/15") / "rollout-a.jsonl",
                    meta_line("a", cwd, "2025-01-01T10:00:00.000Z") + "\n" +
                        R"({"timestamp":"t","type":"world_state","payload":{}})" + "\n" +
                        message_line("2025-01-01T10:00:01.500Z", "hi") + "\n\n  \n");
    // The second line has no timestamp, so session b is expected to have neither an end time nor a
    // duration.
    write_text_file(day("2025/02/01") / "rollout-b.jsonl", meta_line("b", cwd, "2025-01-02T10:00:00Z") + "\n" +
                                                               R"({"type":"event_msg","payload":{"type":"x"}})");
    write_text_file(day("2025/02/01") / "notes.txt", "x");
    // The contents would make a valid session; the upper-case extension alone keeps the file out.
    write_text_file(day("2025/02/01") / "x.JSONL", meta_line("x", cwd, "t"));
    const fs::path no_id = day("2025/03/01") / "no-id.jsonl";
    write_text_file(no_id, R"({"timestamp":"t","type":"session_meta","payload":{"cwd":"/w"}})");
    const fs::path evil = day("2025/03/01") / "evil.jsonl";
    write_text_file(evil, meta_line("../evil", cwd, "t"));
    const fs::path no_cwd = day("2025/03/01") / "no-cwd.jsonl";
    // A cwd in a world_state line does not count as the session's working folder: the payload has
    // one, yet the expected warning says that none is available.
    write_text_file(no_cwd, R"({"timestamp":"t","type":"world_state","payload":{"id":"z","cwd":"/w"}})");
    const fs::path bad_tail = day("2025/03/02") / "bad-tail.jsonl";
    write_text_file(bad_tail, meta_line("c", cwd, "t") + "\nnot json\n");

    auto sessions = scan_codex_sessions(home_.path() / ".codex", std::nullopt);
    ASSERT_TRUE(sessions) << sessions.error();
    // Of the eight files written, two have another extension and three fail, which leaves a, b and
    // c.
    ASSERT_EQ(sessions->size(), 3u);
    // The system's listing order decides which folder comes first.
    std::sort(sessions->begin(), sessions->end(),
              [](const auto& x, const auto& y) { return x.session_id < y.session_id; });
    const SessionInfo& a = (*sessions)[0];
    EXPECT_EQ(a.session_id, "a");
    EXPECT_EQ(a.project_name, "alpha");
    EXPECT_EQ(a.cwd, cwd);
    // The path and size returned are those of the copy in the data folder, not of the rollout it
    // was made from.
    EXPECT_EQ(a.file_path, home_.data_dir() / "sessions" / "codex" / "alpha" / "a.jsonl");
    EXPECT_EQ(a.file_name, "a.jsonl");
    EXPECT_EQ(a.duration_ms, 1500);
    const std::string transcript = read_text_file(a.file_path);
    EXPECT_EQ(a.file_size, transcript.size());
    EXPECT_EQ(std::count(transcript.begin(), transcript.end(), '\n'), 1);  // the world_state line is left out
    EXPECT_EQ(transcript.find("\"sessionId\":\"unknown\""), std::string::npos);
    EXPECT_EQ((*sessions)[1].session_id, "b");
    EXPECT_FALSE((*sessions)[1].session_end_time);
    EXPECT_FALSE((*sessions)[1].duration_ms);

    EXPECT_TRUE(fs::exists(home_.data_dir() / "sessions" / "codex" / "alpha" / "c.jsonl"));  // written before the tail
    EXPECT_FALSE(fs::exists(home_.data_dir() / "sessions" / "evil.jsonl"));
    const auto log = codex_log_lines();
    // Compares the start of the line, so further detail may follow the reason. The file's full
    // path is part of the match, which ties each reason to its own file.
    auto warned = [&](const fs::path& file, std::string_view reason) {
        const std::string line = "WARN Failed to parse Codex session " + file.string() + ": " + std::string(reason);
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(line); });
    };
    EXPECT_TRUE(warned(no_id, "No session ID in payload"));
    EXPECT_TRUE(warned(evil, "Invalid session id \"../evil\""));
    EXPECT_TRUE(warned(no_cwd, "Failed to get canonical path: No CWD available - session will not be cached until CWD "
                               "is found"));
    // A damaged last line is passed over, named with its number: the session is kept.
    EXPECT_EQ((*sessions)[2].session_id, "c");
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
        return l.starts_with("WARN ⚠ Skipping line 2 of " + bad_tail.string() + ": ");
    }));
    EXPECT_EQ(log.back(), "INFO 📊 Found 3 Codex sessions");
}

// The Windows path below is unescaped twice: C++ makes C:\\Work\\alpha of the literal, and JSON
// then C:\Work\alpha, whose last component is alpha.
TEST_F(CodexScannerTest, SelectionKeepsTheNamedProjectsOnlyWithoutWarnings) {
    // The project name is the working folder's last component, "\\" separating too.
    write_text_file(day("2025/01/15") / "windows.jsonl", meta_line("w", "C:\\\\Work\\\\alpha", "t"));
    write_text_file(day("2025/01/15") / "here.jsonl", meta_line("h", project_.string(), "t"));
    auto none = scan_codex_sessions(home_.path() / ".codex", std::vector<std::string>{"beta"});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // The log holds the summary alone, so the selection is applied before the conversion that
    // would warn about the Windows folder.
    EXPECT_EQ(codex_log_lines(), std::vector<std::string>{"INFO 📊 Found 0 Codex sessions"});

    auto alpha = scan_codex_sessions(home_.path() / ".codex", std::vector<std::string>{"alpha"});
    ASSERT_TRUE(alpha);
    ASSERT_EQ(alpha->size(), 1u);
    EXPECT_EQ((*alpha)[0].session_id, "h");
    // The Windows folder passed the selection; no project folder can be made for it here.
    const auto log = codex_log_lines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.starts_with("WARN Failed to parse Codex session ") &&
               line.find("windows.jsonl: Failed to get canonical path") != std::string::npos;
    }));
}

TEST_F(CodexScannerTest, AFolderLinkThatLoopsGivesEachSessionOnce) {
    const std::string cwd = project_.string();
    write_text_file(day("2026/12/01") / "rollout-a.jsonl", meta_line("a", cwd, "2026-12-01T10:00:00Z"));
    write_text_file(day("2026/12/02") / "rollout-b.jsonl", meta_line("b", cwd, "2026-12-02T10:00:00Z"));
    // The target is taken from the link's own folder, 2026/12, so it leads to 2026, where 12/01,
    // 12/02 and the link itself turn up again. A scan that followed it without noticing would list
    // a and b more than once.
    fs::create_directory_symlink("..", day("2026/12/loop"));

    auto sessions = scan_codex_sessions(home_.path() / ".codex", std::nullopt);
    ASSERT_TRUE(sessions) << sessions.error();
    std::vector<std::string> ids;
    for (const SessionInfo& session : *sessions) ids.push_back(session.session_id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
}

TEST_F(CodexScannerTest, ALineOverTheLimitFailsItsSessionAlone) {
    // Stays in scope to the end of the test, so the scan runs under it. The meta lines fit into
    // 4096 bytes; the message line with its 5000 letters does not, so the huge session fails on
    // its second line.
    const testing::LongestLine limit(4096);
    const std::string cwd = project_.string();
    write_text_file(day("2026/12/01") / "rollout-a.jsonl", meta_line("a", cwd, "2026-12-01T10:00:00Z"));
    const fs::path huge = day("2026/12/01") / "rollout-huge.jsonl";
    write_text_file(huge, meta_line("huge", cwd, "2026-12-01T10:00:00Z") + "\n" +
                              message_line("2026-12-01T10:00:01Z", std::string(5000, 'x')));

    auto sessions = scan_codex_sessions(home_.path() / ".codex", std::nullopt);
    ASSERT_TRUE(sessions) << sessions.error();
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_EQ(sessions->front().session_id, "a");
    EXPECT_THAT(codex_log_lines(), ::testing::Contains("WARN Failed to parse Codex session " + huge.string() +
                                                       ": Failed to read file: a line is longer than 4096 bytes"));
}

// A huge line's documents go before its copy is written: a huge tool call, parsed arguments and
// all, and its huge output come out as short ones do, and so do the lines after them.
TEST_F(CodexScannerTest, HugeLinesAreCopiedAsShortOnesAre) {
    // The arguments are JSON held in a JSON string, hence the doubled escaping. An array, an
    // object and a null go with the text, so parsing yields more than one flat string.
    const auto rollout = [&](const std::string& text) {
        return meta_line("big", project_.string(), "2026-12-01T10:00:00Z") + "\n" +
               R"({"timestamp":"2026-12-01T10:00:01Z","type":"response_item","payload":{"type":"function_call",)"
               R"("name":"shell","call_id":"c1","arguments":"{\"cmd\":\")" +
               text + R"(\",\"b\":[1,{\"z\":2,\"a\":null}]}"}})" + "\n" +
               R"({"timestamp":"2026-12-01T10:00:02Z","type":"response_item","payload":{)"
               R"("type":"function_call_output","call_id":"c1","output":")" +
               text + R"("}})" + "\n" + message_line("2026-12-01T10:00:03Z", "done");
    };
    // Each call overwrites the same rollout under the same session id, so the two copies can
    // differ by the text alone. A failed scan, or a session count other than one, gives an empty
    // string, which neither check on the result accepts.
    const auto copy_of = [&](const std::string& text) {
        write_text_file(day("2026/12/01") / "rollout-big.jsonl", rollout(text));
        auto sessions = scan_codex_sessions(home_.path() / ".codex", std::nullopt);
        return sessions && sessions->size() == 1 ? read_text_file(sessions->front().file_path) : std::string();
    };
    const std::string short_copy = copy_of("short");
    ASSERT_EQ(std::count(short_copy.begin(), short_copy.end(), '\n'), 3) << short_copy;
    const std::string huge(3 * 1024 * 1024, 'x');
    std::string expected = short_copy;
    // The search resumes behind the text just inserted, which spares a pass over 3 MiB after each
    // hit; 5 is the length of "short".
    for (auto at = expected.find("short"); at != std::string::npos; at = expected.find("short", at + huge.size())) {
        expected.replace(at, 5, huge);
    }
    EXPECT_EQ(copy_of(huge), expected);
}

TEST(CodexLogEntryTest, ReadsAnyLineTypeAndRefusesRepeatedKeys) {
    auto entry = parse_codex_log_entry(R"({"timestamp":"t","type":"anything","payload":{"id":"i","cwd":null,"x":1}})");
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->payload->id, "i");
    EXPECT_FALSE(entry->payload->cwd);
    EXPECT_FALSE(parse_codex_log_entry(R"({"payload":null})")->payload);
    // Repeated keys are refused at the top level and inside the payload alike. Errors are compared
    // by their start, so a position or other detail may follow.
    for (const auto& [line, error] : std::vector<std::pair<std::string, std::string>>{
             {R"({"timestamp":"a","timestamp":"b"})", "duplicate field `timestamp`"},
             {R"({"payload":{"id":"a","id":"b"}})", "duplicate field `id`"},
             {R"({"timestamp":"a"} x)", "trailing characters"}}) {
        auto refused = parse_codex_log_entry(line);
        ASSERT_FALSE(refused) << line;
        EXPECT_TRUE(refused.error().starts_with(error)) << refused.error();
    }
    EXPECT_TRUE(parse_codex_timestamp("2025-01-01T10:00:00+02:00"));
    EXPECT_FALSE(parse_codex_timestamp("yesterday"));
}

}  // namespace
}  // namespace sessalink::providers::codex
