// Session files written by released Claude Code versions convert without losing a message.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "providers/claude/session_converter.h"
#include "support/real_scenarios.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::claude {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

TEST(RealClaudeSessionsTest, EveryScenarioConvertsWithItsMessagesAndStableOutput) {
    const fs::path scenarios = real_scenarios_folder("claude-code");
    if (!fs::exists(scenarios)) GTEST_SKIP() << "no real sessions at " << scenarios;
    const std::regex canonical_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    int sessions = 0;
    for (const auto& scenario : fs::directory_iterator(scenarios)) {
        TempHome home;
        install_real_scenario(scenario.path(), home.path());
        for (const auto& project : fs::directory_iterator(home.path() / ".claude" / "projects")) {
            for (const auto& file : fs::directory_iterator(project.path())) {
                const std::string name = file.path().filename().string();
                if (!name.ends_with(".jsonl") || name.starts_with("agent-")) continue;
                SCOPED_TRACE(scenario.path().filename().string() + "/" + name);
                ++sessions;
                const std::string id = file.path().stem().string();
                auto copy = convert_claude_session(file.path(), id, std::nullopt);
                ASSERT_TRUE(copy) << copy.error().message;
                const std::string first = read_text_file(*copy);
                ASSERT_TRUE(convert_claude_session(file.path(), id, std::nullopt));
                EXPECT_EQ(read_text_file(*copy), first);

                std::set<std::string> uuids, tool_uses, tool_results;
                for (const json& line : json_lines(*copy)) {
                    EXPECT_TRUE(uuids.insert(line["uuid"]).second) << line["uuid"];
                    EXPECT_EQ(line["sessionId"], id);
                    EXPECT_TRUE(std::regex_match(line["timestamp"].get<std::string>(), canonical_time))
                        << line["timestamp"];
                    const json& content = line["message"]["content"];
                    if (!content.is_array()) continue;
                    for (const json& block : content) {
                        if (block["type"] == "tool_use") tool_uses.insert(block["id"].get<std::string>());
                        if (block["type"] == "tool_result") tool_results.insert(block["tool_use_id"].get<std::string>());
                    }
                }
                for (const std::string& result : tool_results) EXPECT_TRUE(tool_uses.contains(result)) << result;
                for (const json& source : json_lines(file.path())) {
                    const bool turn = source["type"] == "user" || source["type"] == "assistant";
                    if (turn && source.contains("message")) EXPECT_TRUE(uuids.contains(source["uuid"])) << source["uuid"];
                }
            }
        }
    }
    EXPECT_EQ(sessions, 11);
}

}  // namespace
}  // namespace sessalink::providers::claude
