/*
 * Runs the Copilot watcher over a temporary home inside a live app and checks what a file change
 * turns into: an event on the bus, log lines and a database row. The tests write or append to
 * session files in the watched folder and take the resulting events one by one. A session renamed
 * in as a fence marks the point up to which earlier changes have been handled. Log lines that may
 * come later than the event are polled for. A start needs the provider enabled and its folders
 * present, and a publication needs a trusted project.
 */
#include "providers/copilot/watcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <fmt/format.h>
#include <asio/thread_pool.hpp>

#include "app/setup.h"
#include "commands/router.h"
#include "events/handlers.h"
#include "providers/copilot/copilot_home.h"
#include "providers/copilot/scanner.h"
#include "settings/provider_config.h"
#include "support/live_app_test.h"
#include "support/wait_for.h"
#include "watchers/watcher_registry.h"
#include "watchers/watcher_startup.h"

namespace sessalink::providers::copilot {
namespace {
namespace fs = std::filesystem;
using sessalink::testing::logged_lines;
using namespace std::chrono_literals;
using nlohmann::json;
using sessalink::testing::wait_for;

bool logged(const std::string& line) {
    const auto lines = logged_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void save_settings(bool enabled, std::string home = "~/.copilot") {
    ProviderConfig config;
    config.enabled = enabled;
    config.homeDirectory = std::move(home);
    ASSERT_TRUE(save_provider_config("github-copilot", config));
}

// Adds no line feed of its own, so the tests decide where a line is left open.
void append(const fs::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << text;
}

class CopilotWatcherTest : public sessalink::testing::LiveAppTest {
protected:
    void SetUp() override {
        LiveAppTest::SetUp();
        save_settings(true);
        // Without a trusted project a session gets no place and publishes nothing, as the "lost"
        // file below shows.
        copilot_.trust_project();
    }

    // Moves in a session of its own and gives the other sessions' events published before its
    // own: notifications arrive in order, so by then every change made before it has been handled.
    std::vector<events::AppEvent> events_before_fence() {
        // The counter gives every fence in a test its own id, so a late event of an earlier fence
        // is not taken for this one but dropped by the prefix check below.
        const std::string fence = fmt::format("fence-{}", ++fences_);
        const fs::path outside = copilot_.home.path() / (fence + ".jsonl");
        // The file is complete before it enters the watched folder, and its stem, such as
        // "fence-1", becomes the session id the loop waits for.
        write_text_file(outside, copilot_.events());
        fs::rename(outside, copilot_.session_state / outside.filename());  // one notification
        std::vector<events::AppEvent> before;
        while (auto event = next_event()) {
            if (event->kind.session_id == fence) return before;
            if (!event->kind.session_id.starts_with("fence-")) before.push_back(*event);
        }
        // Reached when next_event gives nothing more. ADD_FAILURE is used because ASSERT cannot
        // stand in a function that returns a value.
        ADD_FAILURE() << "no event for " << fence;
        return before;
    }

    testing::CopilotHome copilot_;
    int fences_ = 0;
};

TEST_F(CopilotWatcherTest, FollowsSessionFoldersAndFlatFiles) {
    auto watcher = start_copilot_monitoring_with({}, state_->upload_queue, bus_, {.receive_timeout = 50ms});
    ASSERT_TRUE(watcher) << watcher.error();
    EXPECT_TRUE(logged("INFO 📁 Monitoring GitHub Copilot sessions: " + copilot_.session_state.string()));
    EXPECT_TRUE(logged("INFO 📂 Watching GitHub Copilot sessions: " + copilot_.session_state.string()));

    // A new session folder with the tool's other files beside its events.
    const fs::path folder = copilot_.session_state / "4f1c";
    fs::create_directories(folder / "checkpoints");
    write_text_file(folder / "workspace.yaml", "cwd: x");
    // A decoy: the same file name one level too deep. It is written before the real events file,
    // so a publication for it would come first and fail the checks on the first event.
    write_text_file(folder / "checkpoints" / "events.jsonl", copilot_.events());
    write_text_file(folder / "events.jsonl", copilot_.events());
    auto first = next_event();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->provider, "github-copilot");
    EXPECT_EQ(first->kind.session_id, "4f1c");
    EXPECT_EQ(first->kind.project_name, "copilot-sessions");
    // The event names the converted copy, not the file the tool wrote, and the size is the copy's
    // too.
    EXPECT_EQ(first->kind.file_path, copilot_.copy_of("4f1c"));
    EXPECT_EQ(first->kind.file_size, fs::file_size(first->kind.file_path));
    events_before_fence();  // the folder's creation may be reported twice
    EXPECT_TRUE(wait_for([] { return logged("INFO 🆕 New Copilot session detected: 4f1c"); }));

    // One appended event: one publication, and a growth of 1 KiB or more is logged.
    append(folder / "events.jsonl",
           R"({"id":"e6","timestamp":"2025-01-01T10:00:06Z","type":"assistant.message","data":{"content":")" +
               std::string(1100, 'x') + "\"}}\n");
    auto grown = next_event();
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->kind.session_id, "4f1c");
    // An empty list up to the fence proves that the append was published once.
    EXPECT_TRUE(events_before_fence().empty());
    EXPECT_TRUE(wait_for([&] {
        return logged(fmt::format("INFO 📝 Copilot session changed: 4f1c (size: {} bytes)", grown->kind.file_size));
    }));

    // The scan names the session as the watcher does.
    auto scanned = scan_copilot_sessions(copilot_.copilot, std::nullopt);
    ASSERT_TRUE(scanned);
    const auto session = std::find_if(scanned->begin(), scanned->end(),
                                      [&](const auto& found) { return found.file_path == grown->kind.file_path; });
    ASSERT_NE(session, scanned->end());
    EXPECT_EQ(session->session_id, "4f1c");

    // Flat files keep working; hidden ones, other extensions and unplaced sessions publish nothing.
    write_text_file(copilot_.session_state / ".x.jsonl", copilot_.events());
    write_text_file(copilot_.session_state / "x.JSONL", copilot_.events());
    write_text_file(copilot_.session_state / "flat.jsonl", copilot_.events());
    // The two files before it were written first, so had either been published, its event would be
    // met here in place of "flat".
    auto flat = next_event();
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->kind.session_id, "flat");
    events_before_fence();

    // Unplaced now, so nothing can be a fence: the failure's line shows the file was handled.
    copilot_.trust("[]");
    write_text_file(copilot_.session_state / "lost.jsonl", copilot_.events());
    EXPECT_TRUE(wait_for([] {
        const auto lines = logged_lines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("ERROR Failed to convert to canonical format: Failed to get canonical path: ");
        });
    }));
    // This check has to follow the wait for the log line: until the file has been handled, an
    // empty queue would prove nothing.
    EXPECT_FALSE(next_event(0ms));

    stop_copilot_monitoring(*watcher);
    // The status changes at once, while the closing log line may come later and is waited for.
    EXPECT_FALSE(watcher_status(*watcher).is_running);
    EXPECT_TRUE(logged("INFO 🛑 Stopping GitHub Copilot file monitoring"));
    EXPECT_TRUE(wait_for([] { return logged("INFO 🛑 GitHub Copilot file monitoring stopped"); }));
}

// A half-written line that stays broken (the writer began again on a new line) is passed over:
// the session goes on with every event appended after it.
TEST_F(CopilotWatcherTest, ASessionGoesOnPastAHalfWrittenLine) {
    auto watcher = start_copilot_monitoring_with({}, state_->upload_queue, bus_, {.receive_timeout = 50ms});
    ASSERT_TRUE(watcher) << watcher.error();
    const fs::path file = copilot_.session_state / "torn.jsonl";
    // The torn line has no line feed. Each append starts with one and ends without, so e6 closes
    // the torn line and is itself closed just when e7 arrives.
    write_text_file(file, copilot_.events() + R"({"id":"e5","timestamp":"2025-01-01T10:00:04Z","type":"assis)");
    auto first = next_event();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind.session_id, "torn");
    for (const char* id : {"e6", "e7"}) {
        append(file, fmt::format("\n{{\"id\":\"{}\",\"timestamp\":\"2025-01-01T10:00:06Z\",\"type\":"
                                 "\"assistant.message\",\"data\":{{\"content\":\"answer {}\"}}}}",
                                 id, id));
        // Events are drained and dropped, as the copy's content decides: the wait ends when the
        // answer is found in it.
        EXPECT_TRUE(wait_for([&] {
            while (next_event(0ms)) {
            }
            return read_text_file(copilot_.copy_of("torn")).find(fmt::format("answer {}", id)) != std::string::npos;
        })) << id;
    }
}

TEST_F(CopilotWatcherTest, StartRefusesWhatItCannotWatch) {
    struct Case {
        bool enabled;
        std::string home;
        std::string error;
    };
    // The rows each fail one step further on: provider switched off, home missing, home without a
    // session-state folder. The messages hold the full path, so the tilde has been expanded by
    // then.
    const std::vector<Case> cases = {
        {false, "~/.copilot", "GitHub Copilot provider is not enabled"},
        {true, "~/nowhere",
         "GitHub Copilot home directory does not exist: " + (copilot_.home.path() / "nowhere").string()},
        {true, "~/work",
         "GitHub Copilot session directory does not exist: " + (copilot_.home.path() / "work" / "session-state").string()},
    };
    for (const Case& c : cases) {
        save_settings(c.enabled, c.home);
        auto started = start_copilot_monitoring({"shop"}, state_->upload_queue, bus_);
        ASSERT_FALSE(started) << c.home;
        EXPECT_EQ(started.error(), c.error);
    }
}

TEST_F(CopilotWatcherTest, CommandsAndStartUpRegisterTheWatcher) {
    // Before a watcher has been started the status is a full set of zeros and not an error.
    EXPECT_EQ(call("get_copilot_watcher_status")->dump(),
              R"({"is_running":false,"pending_uploads":0,"processing_uploads":0,"failed_uploads":0})");
    save_settings(false);
    EXPECT_EQ(call("start_copilot_watcher", {{"projects", json::array()}}).error(),
              "Failed to create Copilot watcher: GitHub Copilot provider is not enabled");

    save_settings(true);
    ASSERT_TRUE(call("start_copilot_watcher", {{"projects", json::array()}}));
    EXPECT_EQ((*call("get_copilot_watcher_status"))["is_running"], true);
    write_text_file(copilot_.session_state / "a" / "events.jsonl", copilot_.events());
    // Waits until the session has come through to the database, which the start command does not
    // wait for.
    EXPECT_TRUE(wait_for([&] { return sql("SELECT session_id FROM agent_sessions").size() == 1; }));
    ASSERT_TRUE(call("stop_copilot_watcher"));
    EXPECT_EQ((*call("get_copilot_watcher_status"))["is_running"], false);

    // Works from the saved settings, still enabled from above, and leaves the watcher in the
    // shared registry.
    auto_start_provider_watchers(*state_);
    EXPECT_NE(state_->watchers->lock().find("github-copilot"), nullptr);
}

}  // namespace
}  // namespace sessalink::providers::copilot
