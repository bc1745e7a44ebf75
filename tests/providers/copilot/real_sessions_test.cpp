// Sessions written by a released Copilot CLI (per-session folders, no trusted folders) scan and
// convert without losing a message.

#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "platform/utf8_text.h"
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
    const std::string text = read_text_file(file);
    for (std::string_view line : platform::split_lines(text)) {
        if (kinds.contains(json::parse(line)["type"].get<std::string>())) ++count;
    }
    return count;
}

TEST(CopilotRealSessionsTest, EveryRecordedSessionScansAndConverts) {
    const fs::path scenarios = real_scenarios_folder("github-copilot");
    SKIP_WITHOUT_REAL_FIXTURES(scenarios);
    for (const auto& scenario : fs::directory_iterator(scenarios)) {
        SCOPED_TRACE(scenario.path().filename().string());
        TempHome home;
        install_real_scenario(scenario.path(), home.path());
        std::string cwd = json::parse(read_text_file(scenario.path() / "scenario.json"))["cwd"];
        cwd.replace(0, std::string("/home/dev/projects/").size(), (home.path() / "projects").string() + "/");

        auto sessions = scan_copilot_sessions(home.path() / ".copilot", std::nullopt);
        ASSERT_TRUE(sessions) << sessions.error();
        ASSERT_EQ(sessions->size(), 1u);
        const SessionInfo& session = sessions->front();
        EXPECT_EQ(session.cwd, cwd);
        const fs::path events = home.path() / ".copilot" / "session-state" / session.session_id / "events.jsonl";
        ASSERT_TRUE(fs::exists(events));

        std::set<std::string> uuids, calls;
        std::size_t messages = 0;
        const std::string transcript = read_text_file(session.file_path);
        for (std::string_view text : platform::split_lines(transcript)) {
            const json line = json::parse(text);
            EXPECT_TRUE(uuids.insert(line["uuid"].get<std::string>()).second) << line["uuid"];
            EXPECT_EQ(line["cwd"], cwd);
            const std::string kind = line["providerMetadata"].value("copilot_type", "");
            if (kind == "user" || kind == "copilot") ++messages;
            if (kind == "tool_call_requested") calls.insert(line["message"]["content"][0]["id"].get<std::string>());
            if (kind == "tool_result") {
                EXPECT_TRUE(calls.contains(line["parentUuid"].get<std::string>())) << "result before its call";
            }
        }
        EXPECT_EQ(messages, count_events(events, {"user.message", "assistant.message"}));
        EXPECT_EQ(calls.size(), count_events(events, {"tool.execution_start"}));
    }
}

}  // namespace
}  // namespace sessalink::providers::copilot
