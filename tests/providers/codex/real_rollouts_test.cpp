// Rollout files written by released Codex versions scan and convert without losing a message.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "logs/log_entry.h"
#include "logs/logging.h"
#include "providers/codex/rollout_file.h"
#include "providers/codex/scanner.h"
#include "support/real_scenarios.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::codex {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

fs::path scenarios_folder() { return real_scenarios_folder("codex"); }

// Copies a scenario's home into the test's, pointing its working folders at real folders there.
void install_scenario(const fs::path& scenario, const fs::path& home) {
    // Ends in a slash because the prefix it replaces does.
    const std::string projects = (home / "projects").string() + "/";
    for (const auto& entry : fs::recursive_directory_iterator(scenario)) {
        if (!entry.is_regular_file()) continue;
        std::string text = read_text_file(entry.path());
        // The search goes on behind the inserted path, so a home that itself contains the prefix
        // cannot be replaced again and again.
        for (auto at = text.find("/home/dev/projects/"); at != std::string::npos;
             at = text.find("/home/dev/projects/", at + projects.size())) {
            // 19 is the length of "/home/dev/projects/".
            text.replace(at, 19, projects);
        }
        write_text_file(home / fs::relative(entry.path(), scenario), text);
    }
    const json about = json::parse(read_text_file(scenario / "scenario.json"));
    std::string cwd = about["cwd"];
    // The prefix is cut off without a search, so the scenario's cwd has to begin with it.
    cwd.replace(0, 19, projects);
    // Gives the working folder a file, so that the path named in the rollout is a real place in
    // the test's home.
    write_text_file(fs::path(cwd) / "package.json", R"({"name": "demo"})");
}

// The texts of a rollout's user and assistant messages, in order.
std::vector<std::string> rollout_messages(const fs::path& rollout) {
    std::vector<std::string> texts;
    for (const json& line : json_lines(rollout)) {
        // The order of the tests matters: the payload's type is looked up only for response items,
        // because reading a missing key of a const json is undefined.
        if (line["type"] != "response_item" || line["payload"]["type"] != "message") continue;
        if (line["payload"]["role"] != "user" && line["payload"]["role"] != "assistant") continue;
        std::string text;
        for (const json& part : line["payload"]["content"]) {
            // Parts are joined by a line feed: "a" and "b" give "a\nb". Empty parts at the start
            // add none, and a part without text counts as empty.
            if (!text.empty()) text += "\n";
            text += part.value("text", "");
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(RealCodexRolloutsTest, EveryScenarioScansWithItsMessagesToolPairsAndStableOutput) {
    const fs::path scenarios = scenarios_folder();
    SKIP_WITHOUT_REAL_FIXTURES(scenarios);
    // Exactly three decimals and a "Z", whatever precision the rollout used.
    const std::regex canonical_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    int sessions = 0;
    for (const auto& scenario : fs::directory_iterator(scenarios)) {
        SCOPED_TRACE(scenario.path().filename().string());
        // A fresh home for each scenario keeps the scan to a single session.
        TempHome home;
        install_scenario(scenario.path(), home.path());
        auto found = scan_codex_sessions(home.path() / ".codex", std::nullopt);
        ASSERT_TRUE(found) << found.error();
        ASSERT_EQ(found->size(), 1u);
        const SessionInfo& info = found->front();
        ++sessions;
        // The text is kept before the second scan, which may write the same file again and must
        // leave its bytes unchanged.
        const std::string first = read_text_file(info.file_path);
        ASSERT_TRUE(scan_codex_sessions(home.path() / ".codex", std::nullopt));
        EXPECT_EQ(read_text_file(info.file_path), first);

        std::set<std::string> uuids, tool_uses;
        std::vector<std::string> tool_results, messages;
        for (const json& line : json_lines(info.file_path)) {
            // insert() reports false for an id seen before, so a repeated uuid fails here.
            EXPECT_TRUE(uuids.insert(line["uuid"]).second) << line["uuid"];
            EXPECT_EQ(line["sessionId"], info.session_id);
            EXPECT_TRUE(std::regex_match(line["timestamp"].get<std::string>(), canonical_time)) << line["timestamp"];
            const json& content = line["message"]["content"];
            // Picks the lines that correspond to what rollout_messages() collects: plain text that
            // came from a message item, without meta lines and developer messages. The lookup of
            // item_type comes last, after the cheaper tests have ruled lines out.
            if (content.is_string() && line["type"] != "meta" && line["message"]["role"] != "developer" &&
                line["providerMetadata"]["item_type"] == "message") {
                messages.push_back(content);
            }
            if (!content.is_array()) continue;
            for (const json& block : content) {
                if (block["type"] == "tool_use") tool_uses.insert(block["id"].get<std::string>());
                if (block["type"] == "tool_result") tool_results.push_back(block["tool_use_id"]);
            }
        }
        // Checked after the whole copy is read, so a result is matched with its call wherever the
        // two stand.
        for (const std::string& id : tool_results) EXPECT_TRUE(tool_uses.contains(id)) << id;
        if (scenario.path().filename().string().ends_with("shell")) {
            EXPECT_EQ(tool_results.size(), 1u);
        }

        std::vector<fs::path> rollouts;
        ASSERT_TRUE(collect_codex_session_files(home.path() / ".codex" / "sessions", rollouts));
        // Comparing whole lists catches a message that is lost, doubled, changed or out of order.
        EXPECT_EQ(messages, rollout_messages(rollouts.front()));
    }
    // Without this count an empty or incomplete scenario folder would pass, as the loop would have
    // nothing to check.
    EXPECT_EQ(sessions, 5);
}

// The rollout of a scenario, installed in `home`, its lines without their line feeds.
struct InstalledRollout {
    // Lies inside the test's home, so a test may overwrite it without touching the fixture.
    fs::path file;
    std::vector<std::string> lines;
};

InstalledRollout install_rollout(const fs::path& scenario, const fs::path& home) {
    install_scenario(scenario, home);
    std::vector<fs::path> rollouts;
    // A fatal assertion cannot be used in a function that returns a value; if nothing was
    // collected, at(0) below throws instead of reading past the end.
    EXPECT_TRUE(collect_codex_session_files(home / ".codex" / "sessions", rollouts));
    InstalledRollout rollout{rollouts.at(0), {}};
    std::string text = read_text_file(rollout.file);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        // For a last line without a line feed `end` is npos, and substr cuts the oversized length
        // down to what is left.
        rollout.lines.push_back(text.substr(start, end - start));
        // npos needs its own case: adding 1 would wrap it to 0 and start the loop over.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return rollout;
}

// Joins the first `count` lines and ends each with a line feed, the last one too. `count` must not
// exceed the number of lines.
std::string joined(const std::vector<std::string>& lines, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += lines[i] + "\n";
    return text;
}

// Broken copies of a real rollout: what a scan sees while Codex writes it, and damage. Each keeps
// every good line, the damaged line named once with its number; the watcher's conversion of the
// same file gives the same copy.
TEST(RealCodexRolloutsTest, ABrokenCopyOfARolloutKeepsEveryGoodLine) {
    const fs::path scenario = scenarios_folder() / "shell";
    if (!fs::exists(scenario)) GTEST_SKIP() << "no real rollouts at " << scenario;
    TempHome intact_home;
    const InstalledRollout intact = install_rollout(scenario, intact_home.path());
    const std::size_t count = intact.lines.size();
    // Scans the home and returns the text of the converted copy. Any other number of sessions than
    // one gives "no session", which then shows up in the comparison.
    auto copy_of = [](const fs::path& home) {
        auto found = scan_codex_sessions(home / ".codex", std::nullopt);
        EXPECT_TRUE(found) << found.error();
        return found && found->size() == 1 ? read_text_file(found->front().file_path) : std::string("no session");
    };
    // Taken before the rollout is overwritten below; it is the reference for damage that must cost
    // nothing.
    const std::string whole = copy_of(intact_home.path());
    write_text_file(intact.file, joined(intact.lines, count - 1));
    const std::string without_last = copy_of(intact_home.path());
    // If the last line added nothing to the copy, the case of a half-written last line would prove
    // nothing.
    ASSERT_NE(whole, without_last);

    std::string bad_text = intact.lines[count - 4];  // the assistant's answer
    // Skips the 8 characters of the search text itself, so `answer` points at the first character
    // of the message.
    const std::size_t answer = bad_text.find(R"("text":")") + 8;
    bad_text.replace(answer, 1, "\xFF");
    std::string repaired = whole;
    // Twelve characters of the intact answer serve to find it in the copy. Its first byte then
    // becomes U+FFFD, three bytes in UTF-8, as the converter is expected to replace the invalid
    // byte.
    const std::string answer_text = intact.lines[count - 4].substr(answer, 12);
    repaired.replace(repaired.find(answer_text), 1, "\xEF\xBF\xBD");

    struct Case {
        std::string label, text, expected;
        // The number of the line that the log must name, or nothing if no line may be reported.
        std::optional<std::size_t> named_line;
    };
    const std::vector<Case> cases = {
        {"byte-order mark", "\xEF\xBB\xBF" + joined(intact.lines, count), whole, std::nullopt},
        {"last line being written", joined(intact.lines, count - 1) + intact.lines[count - 1].substr(0, 40),
         without_last, std::nullopt},
        {"damaged line",
         joined(intact.lines, 10) +
             R"({"timestamp":"2026-12-15T03:12:58.5)"
             "\n" +
             joined(std::vector(intact.lines.begin() + 10, intact.lines.end()), count - 10),
         whole, 11},
        {"invalid UTF-8 in a text",
         joined(intact.lines, count - 4) + bad_text + "\n" +
             joined(std::vector(intact.lines.end() - 3, intact.lines.end()), 3),
         repaired, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempHome home;
        // Installs the intact scenario first, for its folders and file name, and then puts the
        // broken text in the rollout's place.
        const InstalledRollout rollout = install_rollout(scenario, home.path());
        write_text_file(rollout.file, c.text);
        EXPECT_EQ(copy_of(home.path()), c.expected);
        EXPECT_EQ(copy_of(home.path()), c.expected);  // and once more: the line is named once

        // The same text goes through the converter directly. The callback accepts each fault and
        // logs nothing itself, so the count below still rests on the two scans.
        RolloutConverter watcher_conversion;
        auto converted = watcher_conversion.convert(rollout.file, "01a277b0-62e2-7690-bdbf-c610e0ce0aca",
                                                    [](const LineFault&) -> Status { return {}; });
        ASSERT_TRUE(converted) << converted.error().message;
        EXPECT_EQ(std::string(converted->text), c.expected);

        std::size_t named = 0;
        if (auto entries = read_provider_logs("codex")) {
            for (const LogEntry& entry : *entries) {
                named += entry.message.starts_with("⚠ Skipping line ") ? 1 : 0;
                if (c.named_line) {
                    // Reads as "if it is a skip warning, it names this line and file"; other log
                    // entries pass.
                    EXPECT_TRUE(!entry.message.starts_with("⚠ Skipping line ") ||
                                entry.message.starts_with(
                                    fmt::format("⚠ Skipping line {} of {}: ", *c.named_line, rollout.file.string())))
                        << entry.message;
                }
            }
        }
        // One warning after two scans shows that the second did not report the line again. If the
        // log could not be read, the count stays 0 and the damaged case fails.
        EXPECT_EQ(named, c.named_line ? 1u : 0u);
    }

    // Only its first line, still being written: no session yet, and nothing to warn about.
    TempHome home;
    const InstalledRollout rollout = install_rollout(scenario, home.path());
    write_text_file(rollout.file, intact.lines[0].substr(0, 60));
    auto found = scan_codex_sessions(home.path() / ".codex", std::nullopt);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->empty());
    // A log that cannot be read is accepted here, since the test only rules out warnings.
    if (auto entries = read_provider_logs("codex")) {
        for (const LogEntry& entry : *entries) EXPECT_NE(entry.level, "WARN") << entry.message;
    }
}

// The usage on a copy's lines adds up to the running total of the rollout's last token count,
// its input without the cached tokens.
TEST(RealCodexRolloutsTest, TokenTotalsOfEveryScenarioEqualTheRolloutsLastRunningTotal) {
    const fs::path scenarios = scenarios_folder();
    if (!fs::exists(scenarios)) GTEST_SKIP() << "no real rollouts at " << scenarios;
    for (const auto& scenario : fs::directory_iterator(scenarios)) {
        SCOPED_TRACE(scenario.path().filename().string());
        TempHome home;
        install_scenario(scenario.path(), home.path());
        auto found = scan_codex_sessions(home.path() / ".codex", std::nullopt);
        ASSERT_TRUE(found) << found.error();
        ASSERT_EQ(found->size(), 1u);
        std::vector<fs::path> rollouts;
        ASSERT_TRUE(collect_codex_session_files(home.path() / ".codex" / "sessions", rollouts));

        json total;
        for (const json& line : json_lines(rollouts.front())) {
            // A payload without the key gives null, and the reference keeps that temporary alive
            // for the rest of the loop body.
            const json& info = line["payload"].value("info", json());
            // Token counts whose info is null are passed over. The figures are running totals, so
            // each one replaces the one before and the last stands.
            if (line["payload"].value("type", "") == "token_count" && info.is_object())
                total = info["total_token_usage"];
        }
        // Fails early if the rollout has no usable token count, instead of looking up keys in a
        // null.
        ASSERT_TRUE(total.is_object());
        std::uint64_t input = 0, cached = 0, output = 0;
        for (const json& line : json_lines(found->front().file_path)) {
            // Lines without usage add zero to all three sums.
            const json usage = line["message"].value("usage", json::object());
            input += usage.value("input_tokens", 0u);
            cached += usage.value("cache_read_input_tokens", 0u);
            output += usage.value("output_tokens", 0u);
        }
        EXPECT_EQ(cached, total["cached_input_tokens"].get<std::uint64_t>());
        // The rollout's input total includes the cached tokens, while the copy counts them apart.
        // With a total of 1000 and 300 of them cached, the copy's lines must add up to 700 and
        // 300.
        EXPECT_EQ(input, total["input_tokens"].get<std::uint64_t>() - cached);
        EXPECT_EQ(output, total["output_tokens"].get<std::uint64_t>());
    }
}

}  // namespace
}  // namespace sessalink::providers::codex
