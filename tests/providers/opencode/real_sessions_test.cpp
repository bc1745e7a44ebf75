// Storage trees written by released OpenCode versions convert without losing a message.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "providers/opencode/scanner.h"
#include "providers/opencode/storage_tree.h"
#include "providers/opencode/watcher.h"
#include "settings/provider_config.h"
#include "support/real_scenarios.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::opencode {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::json_lines;

fs::path scenarios_folder() { return real_scenarios_folder("opencode"); }

// Copies a scenario's home into the test's, pointing its working folder at a real folder there.
// Only the JSON records are rewritten; any other file is copied byte for byte.
fs::path install_scenario(const fs::path& scenario, const fs::path& home) {
    // Both strings end in a slash, so a replacement swaps whole leading folders and leaves the
    // rest of the path as it was.
    const std::string prefix = "/home/dev/projects/", projects = (home / "projects").string() + "/";
    for (const auto& entry : fs::recursive_directory_iterator(scenario)) {
        if (!entry.is_regular_file()) continue;
        const fs::path target = home / fs::relative(entry.path(), scenario);
        fs::create_directories(target.parent_path());
        if (entry.path().extension() != ".json") {
            fs::copy_file(entry.path(), target);
            continue;
        }
        std::string text = read_text_file(entry.path());
        // The search resumes behind the inserted path, so a test home that itself contained the
        // prefix could not be rewritten again and again.
        for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + projects.size())) {
            text.replace(at, prefix.size(), projects);
        }
        write_text_file(target, text);
    }
    // Read from the scenario rather than from the copy, whose paths have already been rewritten.
    std::string cwd = json::parse(read_text_file(scenario / "scenario.json"))["cwd"];
    // Replaces by position, so the recorded cwd has to begin with the prefix:
    // "/home/dev/projects/x" becomes "<home>/projects/x".
    cwd.replace(0, prefix.size(), projects);
    // Makes the working folder exist in the test's home. The name "demo" differs from the folder
    // name "proj" that the test expects, so a project name taken from this file would show up as a
    // failure.
    write_text_file(fs::path(cwd) / "package.json", R"({"name": "demo"})");
    return cwd;
}

// Every text the lines carry, in plain content and in text blocks.
std::string all_text(const std::vector<json>& lines) {
    std::string texts;
    for (const json& line : lines) {
        // Content is either one string or an array of blocks; blocks other than text, such as tool
        // calls, add nothing here.
        const json& content = line["message"]["content"];
        if (content.is_string()) {
            texts += content.get<std::string>() + "\n";
            continue;
        }
        for (const json& block : content) {
            if (block["type"] == "text") texts += block["text"].get<std::string>() + "\n";
        }
    }
    return texts;
}

TEST(RealOpenCodeSessionsTest, EveryStorageTreeConvertsWithItsMessagesAndToolResults) {
    const fs::path scenarios = scenarios_folder();
    // Has to come before the loop, because directory_iterator throws when the folder is missing.
    SKIP_WITHOUT_REAL_FIXTURES(scenarios);
    const std::regex canonical_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    int trees = 0;
    for (const auto& scenario : fs::directory_iterator(scenarios)) {
        const fs::path data = scenario.path() / ".local/share/opencode";
        // A scenario with no storage folder is passed over here; the SQLite test below covers such
        // a home.
        if (!fs::exists(data / "storage")) continue;
        SCOPED_TRACE(scenario.path().filename().string());
        ++trees;
        // A fresh home for each scenario keeps the earlier trees out of the scan, which is why
        // exactly one session is expected.
        TempHome home;
        const fs::path cwd = install_scenario(scenario.path(), home.path());
        auto sessions = scan_opencode_sessions(home.path() / ".local/share/opencode", std::nullopt);
        ASSERT_TRUE(sessions) << sessions.error();
        ASSERT_EQ(sessions->size(), 1u);
        const SessionInfo& session = (*sessions)[0];
        EXPECT_EQ(session.project_name, "proj");
        EXPECT_EQ(session.cwd, cwd.string());

        const std::vector<json> lines = json_lines(read_text_file(session.file_path));
        std::set<std::string> uuids, tool_uses;
        std::size_t results = 0;
        for (const json& line : lines) {
            // insert() reports false for a value already in the set, so a uuid repeated anywhere
            // in the session fails here.
            EXPECT_TRUE(uuids.insert(line["uuid"]).second) << line["uuid"];
            EXPECT_EQ(line["sessionId"], session.session_id);
            EXPECT_TRUE(std::regex_match(line["timestamp"].get<std::string>(), canonical_time)) << line["timestamp"];
            if (!line["message"]["content"].is_array()) continue;
            for (const json& block : line["message"]["content"]) {
                // Ids are collected in line order, so a tool_result that comes before its tool_use
                // fails the lookup below.
                if (block["type"] == "tool_use") tool_uses.insert(block["id"]);
                if (block["type"] == "tool_result") {
                    ++results;
                    EXPECT_TRUE(tool_uses.contains(block["tool_use_id"])) << block;
                }
            }
        }
        // Results are counted one by one but uses by distinct id: a call without a result leaves
        // the count short, and a second result for the same call makes it too high.
        EXPECT_EQ(results, tool_uses.size());

        // No text of a stored user or assistant part is lost.
        const std::string texts = all_text(lines);
        // Reads the parts from the installed home, not from the scenario, so that both sides of
        // the comparison hold the rewritten paths.
        for (const auto& file : fs::recursive_directory_iterator(home.path() / ".local/share/opencode/storage/part")) {
            if (!file.is_regular_file()) continue;
            const json part = json::parse(read_text_file(file.path()));
            if (part["type"] == "text") {
                EXPECT_NE(texts.find(part["text"].get<std::string>()), std::string::npos) << part;
            }
        }

        // Here the tilde stands for the test's home, so this reads the same tree as the scan
        // above.
        auto projects = get_opencode_projects("~/.local/share/opencode");
        ASSERT_TRUE(projects) << projects.error();
        ASSERT_EQ(projects->size(), 1u);
        EXPECT_EQ((*projects)[0].path, cwd.string());
    }
    // Without a minimum, a loop that skipped each scenario would pass having checked nothing.
    EXPECT_GE(trees, 4);
}

// The newest releases keep everything in one SQLite file: that home has no sessions for us, and
// the file is left exactly as it was.
TEST(RealOpenCodeSessionsTest, AHomeWithOnlyTheSqliteStoreIsLeftUntouched) {
    const fs::path scenario = scenarios_folder() / "plain";
    SKIP_WITHOUT_REAL_FIXTURES(scenario);
    TempHome home;
    install_scenario(scenario, home.path());
    const fs::path data = home.path() / ".local/share/opencode";
    const std::string before = read_text_file(data / "opencode.db");
    // An empty text would make the comparison at the end of the test meaningless.
    ASSERT_FALSE(before.empty());

    // Comparing with an empty list also requires success: a missing storage folder is no error for
    // these two calls, though it is one for the monitor below.
    EXPECT_EQ(scan_opencode_sessions(data, std::nullopt), std::vector<SessionInfo>{});
    EXPECT_EQ(get_opencode_projects("~/.local/share/opencode"), std::vector<ProjectInfo>{});
    ProviderConfig config;
    config.enabled = true;
    config.homeDirectory = "~/.local/share/opencode";
    // Saved before the monitor starts, since that call is not handed a home folder; its error is
    // then expected to name this one.
    ASSERT_TRUE(save_provider_config("opencode", config));
    auto watcher = start_opencode_monitoring({}, create_upload_queue(), events::create_event_bus(16));
    ASSERT_FALSE(watcher);
    EXPECT_EQ(watcher.error(), "OpenCode storage directory does not exist: " + (data / "storage").string());

    EXPECT_EQ(read_text_file(data / "opencode.db"), before);
    // Lists the whole data folder, so a newly made storage folder or an SQLite side file such as a
    // journal would also fail the test.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(data), fs::directory_iterator()),
              std::vector<fs::path>{data / "opencode.db"});
}

}  // namespace
}  // namespace sessalink::providers::opencode
