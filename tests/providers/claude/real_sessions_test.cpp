// Session files written by released Claude Code versions convert without losing a message.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <span>

#include <nlohmann/json.hpp>

#include "providers/claude/scanner.h"
#include "providers/claude/session_converter.h"
#include "support/real_scenarios.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::claude {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// The user and assistant turns of a source file, and the sub-agent transcripts its entries name
// (beside the session in older versions, in "<session>/subagents/" in current ones).
std::vector<std::string> turn_uuids(const fs::path& file) {
    // The uuids keep file order and repeats. The caller only looks them up in the copy, so neither
    // matters to it.
    std::vector<std::string> uuids;
    for (const json& source : json_lines(file)) {
        const bool turn = source["type"] == "user" || source["type"] == "assistant";
        if (turn && source.contains("message")) uuids.push_back(source["uuid"]);
    }
    return uuids;
}

// Gives one path per entry that names an agent, so an agent named by two entries is listed, and
// later counted, twice.
std::vector<fs::path> named_sub_agents(const fs::path& session) {
    std::vector<fs::path> agents;
    for (const json& source : json_lines(session)) {
        // An entry without the member gives a null value, and one whose result is plain text gives
        // a string; both fail the object test below and are passed over.
        const json& result = source.value("toolUseResult", json());
        if (!result.is_object() || !result.contains("agentId")) continue;
        const std::string name = "agent-" + result["agentId"].get<std::string>() + ".jsonl";
        const fs::path beside = session.parent_path() / name;
        // For session "p/s.jsonl" and agent "ab" this gives "p/agent-ab.jsonl" if that exists,
        // else "p/s/subagents/agent-ab.jsonl". The second path is returned without checking that
        // it exists.
        agents.push_back(fs::exists(beside) ? beside : session.parent_path() / session.stem() / "subagents" / name);
    }
    return agents;
}

// Converts each real session directly, compares the copy with its sources, then lets a scan of the
// same home find the same number of sessions.
TEST(RealClaudeSessionsTest, EveryScenarioConvertsWithItsMessagesAndStableOutput) {
    const fs::path scenarios = real_scenarios_folder("claude-code");
    SKIP_WITHOUT_REAL_FIXTURES(scenarios);
    // A canonical time has exactly three fraction digits and a Z: "2025-01-01T00:00:00Z" does not
    // match, "2025-01-01T00:00:00.000Z" does.
    const std::regex canonical_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    int sessions = 0, sub_agents = 0;
    for (const auto& scenario : fs::directory_iterator(scenarios)) {
        // A new home per scenario keeps the session count of the scan below to this scenario
        // alone.
        TempHome home;
        install_real_scenario(scenario.path(), home.path());
        int scenario_sessions = 0;
        for (const auto& project : fs::directory_iterator(home.path() / ".claude" / "projects")) {
            for (const auto& file : fs::directory_iterator(project.path())) {
                const std::string name = file.path().filename().string();
                // Agent transcripts are no sessions of their own; they are reached through the
                // session that names them. Session folders fail the ".jsonl" test and are passed
                // over here too.
                if (!name.ends_with(".jsonl") || name.starts_with("agent-")) continue;
                SCOPED_TRACE(scenario.path().filename().string() + "/" + name);
                ++scenario_sessions;
                const std::string id = file.path().stem().string();
                auto copy = convert_claude_session(file.path(), id, std::nullopt);
                ASSERT_TRUE(copy) << copy.error().message;
                // The text must be read before the second conversion. Read afterwards, both sides
                // of the comparison would come from the same run.
                const std::string first = read_text_file(*copy);
                ASSERT_TRUE(convert_claude_session(file.path(), id, std::nullopt));
                EXPECT_EQ(read_text_file(*copy), first);

                // Both sets fill up as the copy is read from top to bottom, so a tool result is
                // only accepted if its call stands on an earlier line or earlier in the same
                // content.
                std::set<std::string> uuids, tool_uses;
                for (const json& line : json_lines(*copy)) {
                    EXPECT_TRUE(uuids.insert(line["uuid"]).second) << line["uuid"];
                    // Lines merged from a sub-agent are held to this as well: they must carry the
                    // id of the session, not one of their own.
                    EXPECT_EQ(line["sessionId"], id);
                    EXPECT_TRUE(std::regex_match(line["timestamp"].get<std::string>(), canonical_time))
                        << line["timestamp"];
                    const json& content = line["message"]["content"];
                    // Content may also be plain text, which has no blocks to check.
                    if (!content.is_array()) continue;
                    for (const json& block : content) {
                        if (block["type"] == "tool_use") tool_uses.insert(block["id"].get<std::string>());
                        if (block["type"] == "tool_result") {
                            EXPECT_TRUE(tool_uses.contains(block["tool_use_id"])) << "result before its call";
                        }
                    }
                }
                std::vector<fs::path> sources = named_sub_agents(file.path());
                // Counted before the session itself joins the list, so the total covers sub-agents
                // only.
                sub_agents += static_cast<int>(sources.size());
                sources.push_back(file.path());
                for (const fs::path& source : sources) {
                    // The check runs one way: each source turn must be in the copy, while the copy
                    // may hold other lines too.
                    for (const std::string& uuid : turn_uuids(source)) EXPECT_TRUE(uuids.contains(uuid)) << uuid;
                }
            }
        }
        auto scanned = scan_claude_sessions(home.path() / ".claude", std::nullopt);
        ASSERT_TRUE(scanned) << scanned.error();
        EXPECT_EQ(static_cast<int>(scanned->size()), scenario_sessions) << scenario.path();
        sessions += scenario_sessions;
    }
    // The totals catch a run that checked nothing, since the loops above pass over an empty folder
    // without a failure. Adding or removing a real session means changing them.
    EXPECT_EQ(sessions, 11);
    EXPECT_EQ(sub_agents, 2);
}

// A final newline adds no empty line: "a\nb" and "a\nb\n" both give two lines, while "a\n\nb"
// gives three.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        // Without a further newline the length is far larger than the text, and substr cuts it to
        // what is left.
        lines.push_back(text.substr(start, end - start));
        // npos + 1 would wrap round to 0 and start the text again, so the last line ends the loop
        // by moving start to the size.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::string joined(std::span<const std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Broken copies of a real session: what a scan sees while Claude Code writes it, and damage. Each
// keeps every good line; the watcher's conversion of the same file gives the same copy.
TEST(RealClaudeSessionsTest, ABrokenCopyOfASessionKeepsEveryGoodLine) {
    const fs::path scenario = real_scenarios_folder("claude-code") / "b-bash";
    if (!fs::exists(scenario)) GTEST_SKIP() << "no real sessions at " << scenario;
    const std::string id = "c37bbaed-d3d4-4f3c-9291-477237f5ca82";
    struct Installed {
        fs::path file;
        std::vector<std::string> lines;
    };
    // A missing session records a failure but does not stop the test here; the empty result is
    // stopped by the line count check below.
    auto install = [&](const TempHome& home) {
        install_real_scenario(scenario, home.path());
        for (const auto& project : fs::directory_iterator(home.path() / ".claude" / "projects")) {
            const fs::path file = project.path() / (id + ".jsonl");
            if (fs::exists(file)) return Installed{file, lines_of(read_text_file(file))};
        }
        ADD_FAILURE() << "no session " << id;
        return Installed{};
    };
    // Anything but exactly one session gives a marker text, so a lost or doubled session shows up
    // as a mismatch with the expected copy.
    auto scanned_copy = [](const TempHome& home) {
        auto found = scan_claude_sessions(home.path() / ".claude", std::nullopt);
        EXPECT_TRUE(found) << found.error();
        return found && found->size() == 1 ? read_text_file(found->front().file_path) : std::string("no session");
    };
    TempHome intact_home;
    const Installed intact = install(intact_home);
    const std::span<const std::string> all(intact.lines);
    ASSERT_GT(all.size(), 31u);
    const std::string whole = scanned_copy(intact_home);
    write_text_file(intact.file, joined(all.first(30)));
    const std::string first_thirty = scanned_copy(intact_home);
    // If the lines after the thirtieth added nothing, the cases could not tell a full copy from
    // one that stops early.
    ASSERT_NE(whole, first_thirty);

    struct Case {
        std::string label, text, expected;
    };
    const std::vector<Case> cases = {
        {"byte-order mark", "\xEF\xBB\xBF" + joined(all), whole},
        {"last line being written", joined(all.first(30)) + all[30].substr(0, 80), first_thirty},
        {"damaged line",
         joined(all.first(20)) +
             R"({"type":"user","message":{"role":)"
             "\n" +
             joined(all.subspan(20)),
         whole},
        {"damaged first line",
         R"({"type":"api-requ)"
         "\n" +
             joined(all.subspan(1)),
         whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempHome home;
        const Installed installed = install(home);
        write_text_file(installed.file, c.text);
        EXPECT_EQ(scanned_copy(home), c.expected);
        auto watched = convert_claude_session(installed.file, id, std::nullopt);
        ASSERT_TRUE(watched) << watched.error().message;
        EXPECT_EQ(read_text_file(*watched), c.expected);
    }

    // Only its first line, still being written: no session yet, and no failure.
    TempHome home;
    const Installed installed = install(home);
    write_text_file(installed.file, all[0].substr(0, 50));
    auto found = scan_claude_sessions(home.path() / ".claude", std::nullopt);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->empty());
}

}  // namespace
}  // namespace sessalink::providers::claude
