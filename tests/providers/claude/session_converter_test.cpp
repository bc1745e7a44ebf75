/*
 * Converts Claude session files into canonical copies and compares them with a golden file, with
 * each other or by the order of their uuids. The fixture supplies a project whose package name
 * decides the cache folder, and a Claude project folder into which tests write sessions and
 * sub-agent transcripts. A test usually writes its files, converts, and reads the copy back from
 * the path returned. Failures are checked by what they leave on disk, for which a known text is
 * written over an earlier copy first. The case of a failing write runs in a child process, because
 * it changes limits of the whole process.
 */
#include "providers/claude/session_converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <sys/resource.h>

#include <fmt/format.h>

#include "logs/log_entry.h"
#include "logs/logging.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::claude {
namespace {
namespace fs = std::filesystem;

// The search goes on behind the inserted text. Starting again at the same place would find the
// "\n" inside each new "\r\n" and never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The uuids of a canonical copy's lines, in order.
std::vector<std::string> uuids_of(const fs::path& copy) {
    std::vector<std::string> uuids;
    std::ifstream in(copy);
    // A canonical line begins with {"uuid":" which is 9 characters, so the uuid must stay its
    // first member. It runs up to the next quote.
    for (std::string line; std::getline(in, line);) uuids.push_back(line.substr(9, line.find('"', 9) - 9));
    return uuids;
}

class SessionConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        project_ = home_.path() / "work" / "demo";
        write_text_file(project_ / "package.json", R"({"name": "demo-app"})");
        folder_ = home_.path() / ".claude" / "projects" / "-work-demo";
    }

    // The files hold @CWD@ where the project path belongs, as that path is only known once the
    // temporary home exists. The golden copy is filled in the same way.
    std::string fixture(std::string_view name) {
        return replace_all(read_text_file(fs::path(SESSALINK_FIXTURES_DIR) / "claude" / std::string(name)), "@CWD@",
                           project_.string());
    }

    // The name may contain folders, as in "s/subagents/agent-nested.jsonl". Writing a name again
    // replaces the file, which tests use to convert a changed session under the same path.
    fs::path write_session(std::string_view name, std::string_view text) {
        fs::path file = folder_ / std::string(name);
        write_text_file(file, text);
        return file;
    }

    // The folder is the name in package.json, "demo-app", and not the project folder's own name,
    // "demo".
    fs::path cache_file(std::string_view id) const {
        return home_.data_dir() / "sessions" / "claude-code" / "demo-app" / (std::string(id) + ".jsonl");
    }

    TempHome home_;
    fs::path project_;
    fs::path folder_;
};

TEST_F(SessionConverterTest, ConvertsTheSessionWithItsSubAgentIntoTheGoldenCopy) {
    const fs::path file = write_session("s1.jsonl", fixture("s1.jsonl"));
    write_session("agent-ab12.jsonl", fixture("agent-ab12.jsonl"));

    auto copy = convert_claude_session(file, "s1", std::nullopt);
    ASSERT_TRUE(copy) << copy.error().message;
    EXPECT_EQ(*copy, cache_file("s1"));
    EXPECT_EQ(read_text_file(*copy), fixture("s1.canonical.jsonl"));

    auto logged = read_provider_logs("claude-code");
    ASSERT_TRUE(logged);
    std::vector<std::string> messages;
    // The level goes in front of the message so that one matcher can check both.
    for (const LogEntry& entry : *logged) messages.push_back(entry.level + " " + entry.message);
    EXPECT_THAT(messages, ::testing::Contains(::testing::StartsWith("DEBUG Failed to parse line 4: ")));
    EXPECT_THAT(messages, ::testing::Not(::testing::Contains(::testing::HasSubstr("line 3"))));

    // Windows line ends give the same copy; a second run is byte-identical.
    write_session("s1.jsonl", replace_all(fixture("s1.jsonl"), "\n", "\r\n"));
    ASSERT_TRUE(convert_claude_session(file, "s1", std::nullopt));
    EXPECT_EQ(read_text_file(*copy), fixture("s1.canonical.jsonl"));
}

// A huge line's document goes before its copy is written: its tool input, its tool result and
// the sub-agent it names come out as they do from a short line.
TEST_F(SessionConverterTest, AHugeLineWithASubAgentIsCopiedAsAShortOneIs) {
    write_session("agent-ab12.jsonl", fixture("agent-ab12.jsonl"));
    // Short and huge line differ in the text alone. The keys of the input are deliberately out of
    // alphabetical order and nested, so a reordering that happens for one size only would show.
    const auto session_of = [&](std::string_view text) {
        return R"({"type":"assistant","uuid":"a1","timestamp":"2025-03-01T10:00:01.500Z","sessionId":"s1","cwd":")" +
               project_.string() + R"(","message":{"role":"assistant","content":[{"type":"text","text":")" +
               std::string(text) +
               R"("},{"type":"tool_use","id":"toolu_1","name":"Task","input":{"z":[1,{"y":2,"b":"é"}],"a":null}}]},)"
               R"("toolUseResult":{"status":"completed","agentId":"ab12","usage":{"z":1,"a":2.5}}})";
    };
    const fs::path file = write_session("s1.jsonl", session_of("short"));
    auto short_copy = convert_claude_session(file, "s1", std::nullopt);
    ASSERT_TRUE(short_copy) << short_copy.error().message;
    const std::string expected_short = read_text_file(*short_copy);
    // Makes sure the sub-agent's two lines are there, right after the line that names it. Without
    // this, two copies that both lack them would compare as equal.
    ASSERT_THAT(uuids_of(*short_copy), ::testing::ElementsAre("a1", "g1", "g2"));

    const std::string huge(3 * 1024 * 1024, 'x');
    // Uses the same file and id, so the short copy's text had to be read before this point.
    write_session("s1.jsonl", session_of(huge));
    auto huge_copy = convert_claude_session(file, "s1", std::nullopt);
    ASSERT_TRUE(huge_copy) << huge_copy.error().message;
    // The expected huge copy is the short one with just the text exchanged; every other byte must
    // agree.
    EXPECT_EQ(read_text_file(*huge_copy), replace_all(expected_short, R"("text":"short")", R"("text":")" + huge + '"'));
}

TEST_F(SessionConverterTest, WorkingDirectoryComesFromTheCallerElseTheFirstEntryThatHasOne) {
    const std::string other = (home_.path() / "other").string();
    write_text_file(fs::path(other) / "package.json", R"({"name": "other-app"})");
    // Even a summary entry supplies the working folder if it is the first to have one; the user
    // entry after it names the other project and loses.
    const fs::path file = write_session(
        "s.jsonl", R"({"type":"summary","cwd":")" + project_.string() + "\"}\n" +
                       R"({"type":"user","uuid":"u","timestamp":"t","sessionId":"s","cwd":")" + other + "\"}");

    auto found = convert_claude_session(file, "s", std::nullopt);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, cache_file("s"));

    // A folder given by the caller wins over both entries.
    auto given = convert_claude_session(file, "s", other);
    ASSERT_TRUE(given);
    EXPECT_EQ(given->parent_path().filename(), "other-app");
}

TEST_F(SessionConverterTest, FailuresWriteNothing) {
    const fs::path no_cwd = write_session("n.jsonl", R"({"type":"user","uuid":"u","timestamp":"t","sessionId":"n"})");
    auto missing = convert_claude_session(no_cwd, "n", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No CWD available - session will not be cached until CWD is found");

    const fs::path file = write_session("s.jsonl", "");
    // An empty session with a known working folder converts without error into an empty copy.
    auto empty = convert_claude_session(file, "s", project_.string());
    ASSERT_TRUE(empty);
    EXPECT_EQ(read_text_file(*empty), "");

    // A line that is not UTF-8 reads with U+FFFD in its place, and still fails no file.
    write_session("s.jsonl", "{\"type\":\"user\"}\n\xff\xfe\n");
    // The marker shows that the next conversion really replaces the copy; otherwise the empty text
    // left from before would pass. Neither line of the session makes a canonical line.
    write_text_file(*empty, "earlier copy");
    auto invalid = convert_claude_session(file, "s", project_.string());
    ASSERT_TRUE(invalid) << invalid.error().message;
    EXPECT_EQ(read_text_file(*empty), "");

    auto unreadable = convert_claude_session(folder_ / "missing.jsonl", "m", project_.string());
    ASSERT_FALSE(unreadable);
    // A source that cannot be read is marked apart from other failures by this flag.
    EXPECT_TRUE(unreadable.error().read_failure);

    // Nothing is left behind in the cache but the copies themselves.
    std::vector<std::string> names;
    // The walk covers every folder of the cache, so a leftover temporary file, or a copy of one of
    // the failed sessions, would appear in the list.
    for (const auto& entry : fs::recursive_directory_iterator(home_.data_dir() / "sessions")) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(names, ::testing::ElementsAre("s.jsonl"));
}

// The id becomes a file name in the cache, so one with a separator, a parent step or no text at
// all is refused, and that before the data folder is even made.
TEST_F(SessionConverterTest, SessionIdsFromContentCannotLeaveTheCache) {
    const fs::path file = write_session("x.jsonl", R"({"type":"user","uuid":"u","timestamp":"t","sessionId":"s"})");
    for (const char* id : {"../../x", "a/b", "..", ""}) {
        auto converted = convert_claude_session(file, id, project_.string());
        EXPECT_FALSE(converted) << id;
    }
    EXPECT_FALSE(fs::exists(home_.data_dir()));
}

TEST_F(SessionConverterTest, SubAgentsAreFollowedOnlyByTextIdsNamingAFileBeside) {
    // Left open on purpose: each line below adds its own result value and the closing brace.
    const std::string parent = R"({"type":"user","uuid":"p","timestamp":"t","sessionId":"s","toolUseResult":)";
    // Two entries name this agent, and its line is merged after both; a repeat is not dropped.
    write_session("agent-a.jsonl", R"({"type":"user","uuid":"sub","timestamp":"t","sessionId":"x"})");
    // The path in the id "../nested/b" must not lead to a merge from another folder. If this
    // transcript were picked up, the uuid "bad" would appear in the copy.
    write_text_file(folder_ / "nested" / "agent-b.jsonl",
                    R"({"type":"user","uuid":"bad","timestamp":"t","sessionId":"x"})");
    const fs::path file = write_session(
        "s.jsonl", parent + R"({"agentId":"a"}})" + "\n" + parent + R"({"agentId":"a"}})" + "\n" + parent +
                       R"({"agentId":5}})" + "\n" + parent + R"("agentId")" + "}\n" + parent +
                       R"({"agentId":"../nested/b"}})" + "\n" + parent + R"({"agentId":"missing"}})");
    auto copy = convert_claude_session(file, "s", project_.string());
    ASSERT_TRUE(copy);
    // Six parent lines, of which only the first two bring in the sub-agent. A number, a bare
    // string, a path and an id without a file leave their own line in place and add nothing.
    EXPECT_THAT(uuids_of(*copy), ::testing::ElementsAre("p", "sub", "p", "sub", "p", "p", "p", "p"));
}

TEST_F(SessionConverterTest, SubAgentsInTheSessionsOwnFolderAreMergedWhenNoneLiesBeside) {
    const auto agent_line = [](std::string_view uuid) {
        return R"({"type":"user","uuid":")" + std::string(uuid) + R"(","timestamp":"t","sessionId":"x"})" + "\n";
    };
    write_session("s/subagents/agent-nested.jsonl", agent_line("nested-1") + agent_line("nested-2"));
    // This agent exists in both places with different uuids, and the transcript beside the session
    // is expected to win.
    write_session("agent-both.jsonl", agent_line("beside"));
    write_session("s/subagents/agent-both.jsonl", agent_line("shadowed"));
    // Lies in the folder of a session named "other", so session "s" must not find it.
    write_session("other/subagents/agent-foreign.jsonl", agent_line("foreign"));
    const std::string parent = R"({"type":"user","uuid":"p","timestamp":"t","sessionId":"s","toolUseResult":{"agentId":")";
    const fs::path file = write_session("s.jsonl",
                                        parent + "nested\"}}\n" + parent + "both\"}}\n" + parent + "foreign\"}}");

    auto copy = convert_claude_session(file, "s", project_.string());
    ASSERT_TRUE(copy) << copy.error().message;
    EXPECT_THAT(uuids_of(*copy), ::testing::ElementsAre("p", "nested-1", "nested-2", "p", "beside", "p"));
}

// A sub-agent's lines that cannot be written fail the copy, even when the disk has room again by
// the time the rest of the session is written (the file-size limit stands for a full disk).
TEST_F(SessionConverterTest, AWriteThatFailsInASubAgentFailsTheCopyAndKeepsTheEarlierOne) {
    // In this style the child process starts the test program anew and runs this test from the
    // top, instead of going on from a forked copy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string agent;
    // 3000 entries with 1000 letters each come to more than 3,000,000 bytes, well over the limit
    // of 1,572,864 set below, so the limit is reached while the sub-agent is being merged.
    for (int i = 0; i < 3000; ++i) {
        agent += fmt::format(R"({{"type":"user","uuid":"a{}","timestamp":"t","sessionId":"x","message":)"
                             R"({{"role":"user","content":"{}"}}}})"
                             "\n",
                             i, std::string(1000, 'x'));
    }
    write_session("agent-big.jsonl", agent);
    const fs::path file = write_session(
        "s.jsonl", R"({"type":"user","uuid":"p","timestamp":"t","sessionId":"s","toolUseResult":{"agentId":"big"}})"
                   "\nnot json\n"
                   R"({"type":"user","uuid":"last","timestamp":"t","sessionId":"s"})");
    // An unlimited run comes first: it shows that the session converts at all, and gives the path
    // where the earlier copy is planted.
    auto copy = convert_claude_session(file, "s", project_.string());
    ASSERT_TRUE(copy);
    write_text_file(*copy, "earlier copy");

    const auto convert_under_a_small_file_limit = [&] {
        // By default this signal ends the process. Ignored, it lets the write fail with an error
        // that the converter can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard one stays unlimited, so that the callback may
        // raise the soft limit again.
        const rlimit small{1536 * 1024, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &small);
        // The bad second line is logged after the sub-agent was merged: the limit goes away.
        ClaudeSessionConverter converter([](std::string_view, const std::string&) {
            const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &none);
        });
        auto failed = converter.convert(file, "s", project_.string());
        // The error must be the one from the sub-agent's write, although the lines after it had
        // room.
        const bool refused = !failed && failed.error().message == "Failed to write canonical copy: File too large";
        // The parent process sees only the exit status, so both conditions are folded into it: 0
        // needs the right error and an untouched earlier copy.
        std::_Exit(refused && read_text_file(*copy) == "earlier copy" ? 0 : 1);
    };
    EXPECT_EXIT(convert_under_a_small_file_limit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sessalink::providers::claude
