/*
 * Drives the live Gemini watcher from a chat file being written to the event, the log line and the
 * database row that follow. The tests start it directly, through the app's commands, at start-up
 * or by saving the provider settings, and then put chats in place with replace_file. Events are
 * taken in order with next_event, while rows and many log lines are polled with wait_for because
 * they can appear later than the event. The settings saved in SetUp must be there before a start,
 * since a disabled provider or a home that does not exist is refused.
 */
#include "providers/gemini/watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <set>

#include <fmt/format.h>

#include <asio/thread_pool.hpp>

#include "app/setup.h"
#include "commands/router.h"
#include "events/handlers.h"
#include "logs/log_entry.h"
#include "logs/logging.h"
#include "providers/gemini/gemini_home.h"
#include "providers/gemini/project_dir.h"
#include "settings/provider_config.h"
#include "support/live_app_test.h"
#include "support/unreadable_folder.h"
#include "support/wait_for.h"
#include "watchers/watcher_registry.h"
#include "watchers/watcher_startup.h"

namespace sessalink::providers::gemini {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using sessalink::testing::wait_for;

// Keeps the order in which the log is read, as the callers just search or count. A log that cannot
// be read gives no lines, so a check inside wait_for simply tries again.
std::vector<std::string> logged_lines() {
    std::vector<std::string> lines;
    auto entries = read_provider_logs("gemini-code");
    if (!entries) return lines;
    for (const LogEntry& entry : *entries) lines.push_back(entry.level + " " + entry.message);
    return lines;
}

// Compares whole lines with their level in front, such as "INFO 🆕 New Gemini session detected:
// session-b". A test that knows just the start of a line searches logged_lines itself.
bool logged(const std::string& line) {
    const auto lines = logged_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The "~" stands for the test's own home. ASSERT_TRUE leaves this helper and not the calling test,
// so after a failed save the test goes on with the old settings and is still reported as failed.
void save_settings(bool enabled, std::string home = "~/.gemini") {
    ProviderConfig config;
    config.enabled = enabled;
    config.homeDirectory = std::move(home);
    ASSERT_TRUE(save_provider_config("gemini-code", config));
}

// Replaces the file in one step, as an editor or a careful writer does: one notification.
void replace_file(const fs::path& file, std::string_view text) {
    // The temporary file lies in the same folder, so the rename stays on one file system and
    // replaces the target in one step. Its name, for example ".session-q.json.tmp", does not have
    // the form of a chat file, so writing it causes no event.
    const fs::path temporary = file.parent_path() / ("." + file.filename().string() + ".tmp");
    write_text_file(temporary, text);
    fs::rename(temporary, file);
}

// Joins the live app of LiveAppTest with a Gemini home. The home is a member, so it is in place
// before SetUp runs and outlives a watcher held in a test's body.
class GeminiWatcherTest : public sessalink::testing::LiveAppTest {
protected:
    void SetUp() override {
        LiveAppTest::SetUp();
        // The chats folder has to exist before a watcher starts, or the project would be reported
        // as having none.
        fs::create_directories(gemini_.chats);
        save_settings(true);
    }

    testing::GeminiHome gemini_;
};

// A session whose project is not resolved yet is announced under the name the project listing
// shows, and moves to its project once a rewrite names it: one row, one copy. Another chat of the
// project that names nothing moves with it, unchanged, and the registry knows the project.
TEST_F(GeminiWatcherTest, AnUnresolvedSessionMovesToItsProjectOnceResolved) {
    auto watcher = start_gemini_monitoring_with({gemini_.hash}, state_->upload_queue, bus_, {.receive_timeout = 50ms});
    ASSERT_TRUE(watcher) << watcher.error();
    // The text is left open after its first message, so a test can close it with "]}" or add
    // another message. Both chats below carry the sessionId "q" and still count as two sessions,
    // because the id is taken from the file name.
    const std::string head = R"({"sessionId":"q","projectHash":")" + gemini_.hash +
                             R"(","startTime":"2026-12-15T03:03:49.596Z","lastUpdated":"2026-12-15T03:03:59.452Z",)"
                             R"("messages":[{"id":"u","timestamp":"2026-12-15T03:03:49.596Z","type":"user",)"
                             R"("content":"[[plain]] Say hello."})";
    const fs::path quiet = gemini_.chats / "session-p.json";
    replace_file(quiet, head + "]}");
    // Waiting here takes the event of session-p out of the queue, so the next one belongs to
    // session-q.
    ASSERT_TRUE(next_event());
    const fs::path file = gemini_.chats / "session-q.json";
    replace_file(file, head + "]}");
    auto unresolved = next_event();
    ASSERT_TRUE(unresolved);
    const std::string listed_name = "gemini-" + gemini_.hash.substr(0, 8);
    EXPECT_EQ(unresolved->kind.project_name, listed_name);
    EXPECT_EQ(unresolved->kind.file_path,
              gemini_.home.data_dir() / "sessions" / "gemini-code" / listed_name / "session-q.jsonl");
    // Both rows must exist before the rewrite; otherwise the check at the end could not tell a
    // moved row from one inserted late.
    EXPECT_TRUE(wait_for([&] { return sql("SELECT session_id FROM agent_sessions").size() == 2; }));

    // The added message mentions a file below the project folder, and that path is what resolves
    // the project hash.
    replace_file(file, head + R"(,{"id":"u2","timestamp":"2026-12-15T03:03:57.423Z","type":"user","content":"see )" +
                           gemini_.project.string() + R"(/notes.txt"}]})");
    auto resolved = next_event();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->kind.project_name, "shop");
    EXPECT_EQ(resolved->kind.file_path, gemini_.copy_of("session-q"));
    // One rewrite gives two events: first the rewritten session, then the quiet one, whose own
    // file was not touched.
    auto moved = next_event();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->kind.session_id, "session-p");
    EXPECT_EQ(moved->kind.project_name, "shop");
    EXPECT_EQ(moved->kind.file_path, gemini_.copy_of("session-p"));
    EXPECT_FALSE(fs::exists(unresolved->kind.file_path.parent_path()));
    EXPECT_EQ(registered_project_dir(gemini_.hash), gemini_.project.string());
    // Still two rows, now with the new paths, shows that the rows were updated and not added to.
    // Ordering by id puts session-p at index 0, and the size is tested first so that the indexing
    // is valid.
    EXPECT_TRUE(wait_for([&] {
        const auto rows = sql("SELECT file_path FROM agent_sessions ORDER BY session_id");
        return rows.size() == 2 && rows[0]["file_path"] == gemini_.copy_of("session-p").string() &&
               rows[1]["file_path"] == gemini_.copy_of("session-q").string();
    }));
}

TEST_F(GeminiWatcherTest, ConvertsAndAnnouncesEveryChangedChatFile) {
    // "missing" has no chats folder. It is counted among the 2 monitored projects and gets a
    // warning, but does not stop the start.
    auto watcher = start_gemini_monitoring_with({gemini_.hash, "missing"}, state_->upload_queue, bus_,
                                                {.receive_timeout = 50ms});
    ASSERT_TRUE(watcher) << watcher.error();
    EXPECT_TRUE(logged("INFO 📁 Monitoring 2 Gemini Code projects"));
    EXPECT_TRUE(logged("INFO 📂 Watching Gemini project: " + gemini_.hash.substr(0, 8)));
    EXPECT_TRUE(
        logged("WARN ⚠ Project chats directory not found: " + (gemini_.gemini / "tmp" / "missing" / "chats").string()));

    // These are written before the real chat. As notifications arrive in order, an event for one
    // of them would be received first and fail the check of the session id below.
    for (const char* ignored : {"notes.json", "session-x.JSON", "session-x.json.bak"}) {
        replace_file(gemini_.chats / ignored, gemini_.chat());
    }
    const fs::path file = gemini_.chats / "session-2025-01-01T10-00-abc.json";
    replace_file(file, gemini_.chat());
    auto first = next_event();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->provider, "gemini-code");
    EXPECT_EQ(first->kind.session_id, "session-2025-01-01T10-00-abc");
    EXPECT_EQ(first->kind.project_name, "shop");
    EXPECT_EQ(first->kind.file_path, gemini_.copy_of("session-2025-01-01T10-00-abc"));
    EXPECT_EQ(first->kind.file_size, fs::file_size(first->kind.file_path));
    // The log line may be written after the event has been received, so it is polled.
    EXPECT_TRUE(wait_for([] { return logged("INFO 🆕 New Gemini session detected: session-2025-01-01T10-00-abc"); }));

    // A reply of 1100 characters makes the copy grow enough for a "session changed" line. The
    // short "ok" added afterwards causes an event but no such line, so the count of 📝 lines
    // further down is 1.
    const std::string reply = R"({"id":"g","timestamp":"t","type":"gemini","content":")" + std::string(1100, 'x') +
                              R"("})";
    replace_file(file, gemini_.chat(reply));
    auto grown = next_event();
    ASSERT_TRUE(grown);
    EXPECT_TRUE(wait_for([&] {
        return logged(fmt::format("INFO 📝 Gemini session changed: session-2025-01-01T10-00-abc (size: {} bytes)",
                                  grown->kind.file_size));
    }));
    replace_file(file, gemini_.chat(reply + "," + R"({"id":"h","timestamp":"t","type":"user","content":"ok"})"));
    auto small = next_event();
    ASSERT_TRUE(small);
    EXPECT_GT(small->kind.file_size, grown->kind.file_size);
    // One event per rewrite: a chat written after it is a fence, as notifications arrive in order.
    replace_file(gemini_.chats / "session-fence.json", gemini_.chat());
    auto after = next_event();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->kind.session_id, "session-fence");

    // A chat cut off after "{" cannot be parsed. It gives an error line and no event, so the next
    // event is that of the repaired file.
    replace_file(gemini_.chats / "session-b.json", "{");
    EXPECT_TRUE(wait_for([] {
        return logged("ERROR Failed to convert Gemini session session-b to canonical format: "
                      "Failed to parse Gemini session JSON");
    }));
    replace_file(gemini_.chats / "session-b.json", gemini_.chat());
    ASSERT_TRUE(next_event());
    // The repaired chat is announced as new and not as changed: a failed conversion does not count
    // as having seen the session.
    EXPECT_TRUE(wait_for([] { return logged("INFO 🆕 New Gemini session detected: session-b"); }));
    const auto lines = logged_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("📝") != std::string::npos; }),
              1);

    // The runtime reports itself as stopped as soon as this call returns, but the "stopped" line
    // can come later, which is why it is polled.
    stop_gemini_monitoring(*watcher);
    EXPECT_FALSE(watcher_status(*watcher).is_running);
    EXPECT_TRUE(logged("INFO 🛑 Stopping Gemini Code file monitoring"));
    EXPECT_TRUE(wait_for([] { return logged("INFO 🛑 Gemini Code file monitoring stopped"); }));
}

TEST_F(GeminiWatcherTest, AChatsFolderThatCannotBeWatchedLeavesTheOthersWatched) {
    const fs::path locked = gemini_.gemini / "tmp" / "locked" / "chats";
    fs::create_directories(locked);
    // Declared outside the block so that the watcher lives on after the folder guard is gone. The
    // outer optional is there just to allow the late assignment; the Result inside it tells
    // whether the start worked.
    std::optional<Result<WatcherRuntime>> watcher;
    {
        sessalink::testing::UnreadableFolder unreadable(locked);
        // The locked project comes first in the list, so the second is watched only if the start
        // goes on after a failure.
        watcher = start_gemini_monitoring_with({"locked", gemini_.hash}, state_->upload_queue, bus_,
                                               {.receive_timeout = 50ms});
    }
    ASSERT_TRUE(*watcher) << watcher->error();
    EXPECT_TRUE(wait_for([&] {
        const auto lines = logged_lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            // Matches up to the path and leaves the system's reason for the failure open.
            return line.starts_with("WARN ⚠ Cannot watch " + locked.string());
        });
    }));
    const fs::path file = gemini_.chats / "session-2025-01-01T10-00-abc.json";
    replace_file(file, gemini_.chat());
    auto event = next_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind.session_id, "session-2025-01-01T10-00-abc");
}

// With every project selected, the chats of a project that Gemini CLI begins after the start are
// captured: one whose chats folder comes later, and one whose first chat is there before the
// folder is seen; so are those of a project the list at the start left out.
TEST_F(GeminiWatcherTest, WatchingEveryProjectCapturesTheChatsOfProjectsBegunLater) {
    const fs::path tmp = gemini_.gemini / "tmp";
    // This chat is on disk before the start and its project is not in the list passed below, so it
    // has to be found without a notification for the file.
    write_text_file(tmp / "unlisted" / "chats" / "session-unlisted.json", gemini_.chat());
    auto watcher = start_gemini_monitoring_with({gemini_.hash}, state_->upload_queue, bus_, {.receive_timeout = 50ms});
    ASSERT_TRUE(watcher) << watcher.error();
    // Collects the ids over the whole test. An event taken from the queue while waiting for one
    // session still counts for a later wait, and a repeated event does no harm.
    std::set<std::string> captured;
    const auto capture = [&](const std::string& session_id) {
        return wait_for([&] {
            while (auto event = events_.try_recv()) captured.insert(event->kind.session_id);
            return captured.contains(session_id);
        });
    };
    EXPECT_TRUE(capture("session-unlisted"));

    // The two folders are made one after the other, as the project folder can be noticed while it
    // still has no chats folder.
    fs::create_directories(tmp / "later");
    fs::create_directories(tmp / "later" / "chats");
    // Waiting until the folder is watched makes sure that the chat below is caught by its
    // notification and not by a look into a folder just found.
    EXPECT_TRUE(wait_for([] { return logged("INFO 📂 Watching Gemini project: later"); }));
    replace_file(tmp / "later" / "chats" / "session-later.json", gemini_.chat());
    EXPECT_TRUE(capture("session-later"));

    // A project folder that appears whole, its first chat already in it.
    const fs::path whole = gemini_.home.path() / "whole";
    write_text_file(whole / "chats" / "session-whole.json", gemini_.chat());
    fs::rename(whole, tmp / "whole");
    EXPECT_TRUE(capture("session-whole"));
}

TEST_F(GeminiWatcherTest, StartRefusesWhatItCannotWatch) {
    struct Case {
        bool enabled;
        std::string home;
        std::string error;
    };
    // Each case gets one step further through the checks. The first has both faults, disabled and
    // no such home, and must report the disabled provider; the last uses a folder that exists but
    // has no tmp in it.
    const std::vector<Case> cases = {
        {false, "~/nowhere", "Gemini Code provider is not enabled"},
        {true, "~/nowhere", "Gemini Code home directory does not exist: " + (gemini_.home.path() / "nowhere").string()},
        {true, "~/home", "Gemini Code tmp directory does not exist: " + (gemini_.home.path() / "home" / "tmp").string()},
    };
    for (const Case& c : cases) {
        save_settings(c.enabled, c.home);
        auto started = start_gemini_monitoring({gemini_.hash}, state_->upload_queue, bus_);
        ASSERT_FALSE(started) << c.home;
        EXPECT_EQ(started.error(), c.error);
    }
    save_settings(true);
    // An empty project list is accepted when the settings are in order.
    EXPECT_TRUE(start_gemini_monitoring({}, state_->upload_queue, bus_));
}

TEST_F(GeminiWatcherTest, CommandsStartReportAndStopTheRegisteredWatcher) {
    // Without a registered watcher the status is a normal answer with zero counts and not an
    // error. Comparing the dumped text also fixes the order of the keys.
    EXPECT_EQ(call("get_gemini_watcher_status")->dump(),
              R"({"is_running":false,"pending_uploads":0,"processing_uploads":0,"failed_uploads":0})");
    save_settings(false);
    EXPECT_EQ(call("start_gemini_watcher", {{"projects", {gemini_.hash}}}).error(),
              "Failed to create Gemini watcher: Gemini Code provider is not enabled");
    // The command reports a home that does not exist in its own words and shows the path as it was
    // typed, with the "~" still in it.
    save_settings(true, "~/missing");
    EXPECT_EQ(call("start_gemini_watcher", {{"projects", {gemini_.hash}}}).error(),
              "Cannot start watcher: directory '~/missing' does not exist. Please install Gemini Code or configure a "
              "valid directory.");

    save_settings(true);
    ASSERT_TRUE(call("start_gemini_watcher", {{"projects", {gemini_.hash}}}));
    EXPECT_EQ((*call("get_gemini_watcher_status"))["is_running"], true);
    replace_file(gemini_.chats / "session-a.json", gemini_.chat());
    EXPECT_TRUE(wait_for([&] { return sql("SELECT session_id FROM agent_sessions").size() == 1; }));

    ASSERT_TRUE(call("stop_gemini_watcher"));
    EXPECT_EQ((*call("get_gemini_watcher_status"))["is_running"], false);
    EXPECT_TRUE(logged("INFO 🛑 Gemini Code file monitoring stopped"));  // the release joined the thread
    // Stopping again with no watcher registered succeeds, so a caller need not ask for the status
    // first.
    ASSERT_TRUE(call("stop_gemini_watcher"));
}

TEST_F(GeminiWatcherTest, StartUpWatchesTheSelectedProjects) {
    ProviderConfig config;
    config.enabled = true;
    config.homeDirectory = "~/.gemini";
    config.projectSelection = "SELECTED";
    config.selectedProjects = {gemini_.hash};
    ASSERT_TRUE(save_provider_config("gemini-code", config));
    // Starts from the saved settings alone; the test passes no project list, so the selection has
    // to come from selectedProjects.
    auto_start_provider_watchers(*state_);
    // The registry lock is a temporary that is released at the end of this statement, so the
    // pointer is just compared with null and not kept.
    EXPECT_NE(state_->watchers->lock().find("gemini-code"), nullptr);
    EXPECT_TRUE(logged("INFO 📂 Watching Gemini project: " + gemini_.hash.substr(0, 8)));
    replace_file(gemini_.chats / "session-a.json", gemini_.chat());
    EXPECT_TRUE(next_event());
}

TEST_F(GeminiWatcherTest, SavingTheSwitchStartsAndStopsTheWatcherWithoutARestart) {
    // Saves through the same command the app uses, since it is the command, and not
    // save_provider_config, that is expected to start or stop the watcher.
    const auto save = [&](bool enabled) {
        const json config = {{"enabled", enabled},
                             {"homeDirectory", "~/.gemini"},
                             {"projectSelection", "SELECTED"},
                             {"selectedProjects", {gemini_.hash}}};
        ASSERT_TRUE(call("save_provider_config_command", {{"providerId", "gemini-code"}, {"config", config}}));
    };
    // Turning the provider off while no watcher runs must succeed and leave the registry empty.
    save(false);
    EXPECT_EQ(state_->watchers->lock().find("gemini-code"), nullptr);
    save(true);
    EXPECT_EQ((*call("get_gemini_watcher_status"))["is_running"], true);
    replace_file(gemini_.chats / "session-a.json", gemini_.chat());
    EXPECT_TRUE(wait_for([&] { return sql("SELECT session_id FROM agent_sessions").size() == 1; }));

    save(false);
    EXPECT_EQ(state_->watchers->lock().find("gemini-code"), nullptr);
    // Checked without waiting: the watcher thread has to have ended by the time the save command
    // returns.
    EXPECT_TRUE(logged("INFO 🛑 Gemini Code file monitoring stopped"));
}

}  // namespace
}  // namespace sessalink::providers::gemini
