/*
 * Runs the Claude watcher on a temporary home and checks the traces it leaves: log entries, copies
 * in the data folder, rows in `agent_sessions` and published events. The fixture saves an enabled
 * provider config and creates a project folder before a watcher starts. Tests then append session
 * lines to files and poll with wait_for(), since the watcher works in the background. Some go
 * through the router's commands and the registry; others start a watcher directly and have to stop
 * it themselves. Checks that something did not happen come after a wait for something that did.
 */
#include "providers/claude/watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <asio/thread_pool.hpp>

#include "app/setup.h"
#include "commands/router.h"
#include "events/handlers.h"
#include "logs/log_entry.h"
#include "logs/logging.h"
#include "providers/claude/scanner.h"
#include "settings/provider_config.h"
#include "support/live_app_test.h"
#include "support/text_files.h"
#include "support/wait_for.h"
#include "watchers/watcher_registry.h"

namespace sessalink::providers::claude {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using sessalink::testing::wait_for;

// Reads the provider's log afresh on each call and compares whole messages. A log that cannot be
// read counts as "not yet", so a wait_for() around this simply tries again.
bool logged(std::string_view message) {
    auto entries = read_provider_logs("claude-code");
    if (!entries) return false;
    for (const LogEntry& entry : *entries) {
        if (entry.message == message) return true;
    }
    return false;
}

class ClaudeWatcherTest : public sessalink::testing::LiveAppTest {
protected:
    void SetUp() override {
        LiveAppTest::SetUp();
        // The name in this package.json, not the folder's own name, becomes the folder of the
        // copies: sessions/claude-code/watched.
        write_text_file(project_ / "package.json", R"({"name": "watched"})");
        fs::create_directories(folder_);
        ProviderConfig config;
        config.enabled = true;
        config.homeDirectory = "~/.claude";
        ASSERT_TRUE(save_provider_config("claude-code", config));
    }

    // One complete line of the session `id`, newline included. The id is used twice:
    // user_line("s1") has the uuid "u-s1" and the sessionId "s1". Tests that need a different uuid
    // in the same session replace only the first.
    std::string user_line(std::string_view id) const {
        return R"({"type":"user","uuid":"u-)" + std::string(id) +
               R"(","timestamp":"2025-04-01T08:00:00.000Z","sessionId":")" + std::string(id) + R"(","cwd":")" +
               project_.string() + R"(","message":{"role":"user","content":"hi"}})" + "\n";
    }

    // Creates a missing file but no missing folder. The stream closes on return, so the text has
    // reached the file before the caller starts to wait.
    void append(const fs::path& file, const std::string& text) {
        std::ofstream out(file, std::ios::app);
        out << text;
    }

    fs::path project_ = home_.path() / "work";
    fs::path folder_ = home_.path() / ".claude" / "projects" / "-work";
};

TEST_F(ClaudeWatcherTest, StartedThroughTheRouterItCapturesNewSessionsUntilStopped) {
    // No project has the name given here, yet the start succeeds: this argument does not decide
    // what is watched.
    auto started = call("start_claude_watcher", {{"projects", json::array({"ignored"})}});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(call("start_claude_watcher", {{"projects", json::array()}}));  // replaces the first
    // Two starts leave one entry in the registry, not two.
    EXPECT_EQ(state_->watchers->lock().size(), 1u);
    // An upload in flight on the watcher's queue counts as processing.
    state_->upload_queue->increment_processing();
    // Comparing the dumped text rather than the values also pins the order of the keys.
    EXPECT_EQ(call("get_claude_watcher_status")->dump(),
              R"({"is_running":true,"pending_uploads":0,"processing_uploads":1,"failed_uploads":0})");
    // Takes back the made-up upload, so that the counter is right again for the real one below.
    state_->upload_queue->decrement_processing();

    // Three names that make no session: a leading dot, the "agent-" prefix and an extension in
    // capitals. Their lines name the session "ignored", so taking one up as a session would leave
    // ignored.jsonl behind. They are written before s1, which gives the watcher the chance to meet
    // them first.
    for (const char* ignored : {".x.jsonl", "agent-1.jsonl", "s.JSONL"})
        append(folder_ / ignored, user_line("ignored"));
    append(folder_ / "s1.jsonl", user_line("s1"));

    const fs::path copy = home_.data_dir() / "sessions" / "claude-code" / "watched" / "s1.jsonl";
    EXPECT_TRUE(wait_for([&] { return logged("🆕 New Claude Code session detected: s1"); }));
    EXPECT_TRUE(wait_for([&] { return fs::exists(copy); }));
    // Exactly one row, so a row for "ignored" beside that of s1 would fail this too.
    EXPECT_TRUE(wait_for([&] { return sql("SELECT session_id FROM agent_sessions").size() == 1; }));
    // Waits for a first event, since the check of the names below looks only once.
    EXPECT_TRUE(wait_for([&] { return !handle_->names().empty(); }));
    EXPECT_THAT(handle_->names(), ::testing::Contains("session-updated"));
    EXPECT_EQ(sql("SELECT session_id FROM agent_sessions")[0]["session_id"], "s1");
    EXPECT_FALSE(fs::exists(home_.data_dir() / "sessions" / "claude-code" / "watched" / "ignored.jsonl"));

    // The message about stopping is there as soon as the command returns, while the one about
    // having stopped comes later and is waited for.
    ASSERT_TRUE(call("stop_claude_watcher"));
    EXPECT_TRUE(logged("🛑 Stopping Claude Code file monitoring"));
    EXPECT_TRUE(wait_for([&] { return logged("🛑 Claude Code file monitoring stopped"); }));
    EXPECT_EQ(state_->watchers->lock().size(), 0u);
    EXPECT_EQ((*call("get_claude_watcher_status"))["is_running"], false);
    // Stopping with no watcher left is a success, not an error.
    ASSERT_TRUE(call("stop_claude_watcher"));
}

TEST_F(ClaudeWatcherTest, StartRefusesWhatItCannotWatch) {
    struct Case {
        std::string home;
        bool enabled;
        std::string selection;
        std::string error;
    };
    // The cases differ in one setting each: provider disabled, empty folder, missing folder, and a
    // selection in lower case. The missing folder is quoted as configured, with its tilde. "all"
    // is not taken for "ALL", so that case ends with no valid project.
    const std::vector<Case> cases = {
        {"~/.claude", false, "ALL", "Failed to create Claude watcher: Claude Code provider is not enabled"},
        {"", true, "ALL",
         "Cannot start watcher: directory '' does not exist. Please install Claude Code or configure a valid directory."},
        {"~/nothing", true, "ALL",
         "Cannot start watcher: directory '~/nothing' does not exist. Please install Claude Code or configure a "
         "valid directory."},
        {"~/.claude", true, "all", "Failed to create Claude watcher: No valid projects selected for watching"},
    };
    for (const Case& c : cases) {
        ProviderConfig config;
        config.enabled = c.enabled;
        config.homeDirectory = c.home;
        config.projectSelection = c.selection;
        // Set in each case but decisive only in the last: neither name is a folder under
        // ~/.claude/projects, where the fixture made only "-work".
        config.selectedProjects = {"missing", "package.json"};
        ASSERT_TRUE(save_provider_config("claude-code", config));
        auto started = call("start_claude_watcher", {{"projects", json::array()}});
        ASSERT_FALSE(started) << c.home;
        EXPECT_EQ(started.error(), c.error);
    }
    // A refused start must not leave an entry in the registry.
    EXPECT_EQ(state_->watchers->lock().size(), 0u);
}

TEST_F(ClaudeWatcherTest, LogsGrowthOfAKnownSessionFromItsPreviousEvent) {
    // Started without the router, so the handle belongs to the test, which passes it to
    // stop_claude_monitoring() at the end.
    auto watcher = start_claude_monitoring_with(state_->upload_queue, bus_,
                                                {.receive_timeout = std::chrono::milliseconds(50)});
    ASSERT_TRUE(watcher) << watcher.error();
    // One level below the project folder, and made after the start, so the watcher has to follow
    // new subfolders too.
    const fs::path nested = folder_ / "sub" / "s2.jsonl";
    fs::create_directories(nested.parent_path());
    append(nested, user_line("s2"));
    // The first event must be handled before the file grows. If both appends were seen as one,
    // there would be no previous event to measure the growth from.
    ASSERT_TRUE(wait_for([&] { return logged("🆕 New Claude Code session detected: s2"); }));
    std::string longer = user_line("s2");
    longer.replace(longer.find("\"hi\""), 4, "\"" + std::string(2000, 'x') + "\"");
    append(nested, longer);
    EXPECT_TRUE(wait_for([&] {
        auto entries = read_provider_logs("claude-code");
        for (const LogEntry& entry : *entries) {
            // Only the start is compared, as the sizes that follow depend on the length of the
            // temporary path within the lines.
            if (entry.message.starts_with("📝 Claude Code session changed: s2 (size: ")) return true;
        }
        return false;
    }));
    stop_claude_monitoring(*watcher);
    EXPECT_FALSE(watcher_status(*watcher).is_running);
}

// Current versions write a sub-agent's transcript into "<session>/subagents/", older ones beside
// the session's file; either way its lines name the session, and a line the sub-agent writes after
// the session's last change is merged at once.
TEST_F(ClaudeWatcherTest, AppendingToASubAgentTranscriptRebuildsItsSessionsCopy) {
    auto watcher = start_claude_monitoring_with(state_->upload_queue, bus_,
                                                {.receive_timeout = std::chrono::milliseconds(50)});
    ASSERT_TRUE(watcher) << watcher.error();
    struct Layout {
        const char* session;
        fs::path agent;
    };
    // Both layouts use the agent id a7 under one running watcher but belong to different sessions,
    // s3 and s5, so each transcript has to reach its own session's copy.
    for (const Layout& layout :
         {Layout{"s3", folder_ / "s3" / "subagents" / "agent-a7.jsonl"}, Layout{"s5", folder_ / "agent-a7.jsonl"}}) {
        SCOPED_TRACE(layout.session);
        std::string parent = user_line(layout.session);
        // The last brace closes the line's outer object. Replacing it puts `toolUseResult` inside
        // that object and closes it again; the newline after it stays.
        parent.replace(parent.rfind('}'), 1, R"(,"toolUseResult":{"agentId":"a7"}})");
        append(folder_ / (std::string(layout.session) + ".jsonl"), parent);
        const fs::path copy = home_.data_dir() / "sessions" / "claude-code" / "watched" /
                              (std::string(layout.session) + ".jsonl");
        // The copy exists before the transcript does, and the session's file is not touched again.
        // What is merged later can therefore only come from the change to the transcript.
        ASSERT_TRUE(wait_for([&] { return fs::exists(copy); }));

        fs::create_directories(layout.agent.parent_path());
        const auto merged = [&](std::string_view uuid) { return read_text_file(copy).find(uuid) != std::string::npos; };
        // The first line creates the transcript and the second makes an existing one grow; both
        // have to rebuild the copy.
        for (const char* line : {"first", "second"}) {
            std::string agent_line = user_line(layout.session);
            // Replaces the whole uuid, for s3 the 4 characters of "u-s3", by "u-first" or
            // "u-second". The sessionId stays, so the line still belongs to the session.
            agent_line.replace(agent_line.find("u-"), 2 + std::string_view(layout.session).size(),
                               std::string("u-") + line);
            append(layout.agent, agent_line);
            EXPECT_TRUE(wait_for([&] { return merged(std::string("u-") + line); })) << line;
        }
        EXPECT_FALSE(logged("🆕 New Claude Code session detected: agent-a7"));
    }
    stop_claude_monitoring(*watcher);
}

// A file whose lines belong to another file's session (as a resumed session's are) is that session,
// live as in the scan: one row, whose copy the file written last gives.
TEST_F(ClaudeWatcherTest, ASessionWhoseLinesAreInTwoFilesIsOneSession) {
    auto watcher = start_claude_monitoring_with(state_->upload_queue, bus_,
                                                {.receive_timeout = std::chrono::milliseconds(50)});
    ASSERT_TRUE(watcher) << watcher.error();
    append(folder_ / "s6.jsonl", user_line("s6"));
    // The row of the first file has to exist before the second is written, so that the second
    // meets a known session.
    ASSERT_TRUE(wait_for([&] { return sql("SELECT session_id FROM agent_sessions").size() == 1; }));
    std::string resumed = user_line("s6");
    // The line keeps the sessionId s6 and gets a uuid of its own, by which it can be found in the
    // copy.
    resumed.replace(resumed.find("u-s6"), 4, "u-resumed");
    append(folder_ / "other.jsonl", resumed);
    const fs::path copy = home_.data_dir() / "sessions" / "claude-code" / "watched" / "s6.jsonl";
    EXPECT_TRUE(wait_for([&] { return read_text_file(copy).find("u-resumed") != std::string::npos; }));
    stop_claude_monitoring(*watcher);
    // Compares the full list of rows, so a second row for other.jsonl would fail.
    EXPECT_THAT(sql("SELECT session_id FROM agent_sessions"), ::testing::ElementsAre(json{{"session_id", "s6"}}));
    EXPECT_FALSE(fs::exists(copy.parent_path() / "other.jsonl"));
    EXPECT_FALSE(logged("🆕 New Claude Code session detected: other"));

    // A scan of the same folder must agree with the live watcher: two files, one session.
    auto scanned = scan_claude_sessions(home_.path() / ".claude", std::nullopt);
    ASSERT_TRUE(scanned);
    ASSERT_EQ(scanned->size(), 1u);
    EXPECT_EQ((*scanned)[0].session_id, "s6");
}

TEST_F(ClaudeWatcherTest, WithEveryProjectChosenAProjectFolderMadeLaterIsWatched) {
    auto watcher = start_claude_monitoring_with(state_->upload_queue, bus_,
                                                {.receive_timeout = std::chrono::milliseconds(50)});
    ASSERT_TRUE(watcher) << watcher.error();
    const fs::path later = folder_.parent_path() / "-later";
    fs::create_directories(later);
    // Written right after its folder is made, perhaps before the watcher has noticed the folder,
    // and it must be captured all the same.
    append(later / "s4.jsonl", user_line("s4"));
    // The copy goes to "watched" and not to a folder named after "-later", since the line's cwd
    // still points to the project with that package.json.
    const fs::path copy = home_.data_dir() / "sessions" / "claude-code" / "watched" / "s4.jsonl";
    EXPECT_TRUE(
        wait_for([&] { return sql("SELECT session_id FROM agent_sessions WHERE session_id = 's4'").size() == 1; }));
    // Neither the copy nor the log entry is waited for: both are expected by the time the row is
    // there.
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(logged("📂 Watching Claude Code project: " + later.string()));
    stop_claude_monitoring(*watcher);
}

}  // namespace
}  // namespace sessalink::providers::claude
