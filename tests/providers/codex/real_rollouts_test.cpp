// Rollout files written by released Codex versions scan and convert without losing a message.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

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
    const std::string projects = (home / "projects").string() + "/";
    for (const auto& entry : fs::recursive_directory_iterator(scenario)) {
        if (!entry.is_regular_file()) continue;
        std::string text = read_text_file(entry.path());
        for (auto at = text.find("/home/dev/projects/"); at != std::string::npos;
             at = text.find("/home/dev/projects/", at + projects.size())) {
            text.replace(at, 19, projects);
        }
        write_text_file(home / fs::relative(entry.path(), scenario), text);
    }
    const json about = json::parse(read_text_file(scenario / "scenario.json"));
    std::string cwd = about["cwd"];
    cwd.replace(0, 19, projects);
    write_text_file(fs::path(cwd) / "package.json", R"({"name": "demo"})");
}

// The texts of a rollout's user and assistant messages, in order.
std::vector<std::string> rollout_messages(const fs::path& rollout) {
    std::vector<std::string> texts;
    for (const json& line : json_lines(rollout)) {
        if (line["type"] != "response_item" || line["payload"]["type"] != "message") continue;
        if (line["payload"]["role"] != "user" && line["payload"]["role"] != "assistant") continue;
        std::string text;
        for (const json& part : line["payload"]["content"]) {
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
    const std::regex canonical_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    int sessions = 0;
    for (const auto& scenario : fs::directory_iterator(scenarios)) {
        SCOPED_TRACE(scenario.path().filename().string());
        TempHome home;
        install_scenario(scenario.path(), home.path());
        auto found = scan_codex_sessions(home.path() / ".codex", std::nullopt);
        ASSERT_TRUE(found) << found.error();
        ASSERT_EQ(found->size(), 1u);
        const SessionInfo& info = found->front();
        ++sessions;
        const std::string first = read_text_file(info.file_path);
        ASSERT_TRUE(scan_codex_sessions(home.path() / ".codex", std::nullopt));
        EXPECT_EQ(read_text_file(info.file_path), first);

        std::set<std::string> uuids, tool_uses;
        std::vector<std::string> tool_results, messages;
        for (const json& line : json_lines(info.file_path)) {
            EXPECT_TRUE(uuids.insert(line["uuid"]).second) << line["uuid"];
            EXPECT_EQ(line["sessionId"], info.session_id);
            EXPECT_TRUE(std::regex_match(line["timestamp"].get<std::string>(), canonical_time)) << line["timestamp"];
            const json& content = line["message"]["content"];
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
        for (const std::string& id : tool_results) EXPECT_TRUE(tool_uses.contains(id)) << id;
        if (scenario.path().filename().string().ends_with("shell")) {
            EXPECT_EQ(tool_results.size(), 1u);
        }

        std::vector<fs::path> rollouts;
        ASSERT_TRUE(collect_codex_session_files(home.path() / ".codex" / "sessions", rollouts));
        EXPECT_EQ(messages, rollout_messages(rollouts.front()));
    }
    EXPECT_EQ(sessions, 5);
}

}  // namespace
}  // namespace sessalink::providers::codex
