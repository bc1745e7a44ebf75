/*
 * Runs the historical scan against a temporary home and a test database, then checks the reply,
 * the saved rows, the emitted rescan-progress events and the sync_progress record. A test usually
 * saves a provider config and writes session files first, then starts the scan through the router
 * with call(), or with run_historical_scan() when it needs its own app handle or stop token.
 * Events pile up in the handle for a whole test, so a later scan adds to those of an earlier one.
 * Two app handles also act on the events they receive: one stops the scan, the other starts
 * competing database writers.
 */
#include "commands/historical_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <sqlite3.h>

#include <fmt/format.h>

#include "commands/router.h"
#include "commands/sync_progress.h"
#include "database/database_fixture.h"
#include "database/ratings.h"
#include "database/sessions.h"
#include "logs/log_entry.h"
#include "logs/logging.h"
#include "platform/task_pool.h"
#include "settings/provider_config.h"
#include "support/text_files.h"
#include "watchers/provider_dispatch.h"

namespace sessalink::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;

class HistoricalScanTest : public testing::DatabaseTest {
protected:
    // Saves the config that the scan loads. With "ALL" the empty list does not limit the scan;
    // with a value such as "all" it does, and nothing is found. A test that skips this call runs
    // with the provider disabled.
    void enable(std::string projection = "ALL", std::vector<std::string> selected = {}) {
        ProviderConfig config;
        config.enabled = true;
        config.homeDirectory = "~/.claude";
        config.projectSelection = std::move(projection);
        config.selectedProjects = std::move(selected);
        ASSERT_TRUE(save_provider_config("claude-code", config));
    }

    // Sessions 0..count-1 of one project folder, each with two lines.
    void write_sessions(std::string_view project, int from, int count) {
        // The cwd named in the session lines has to exist, or the scan skips the session; writing
        // package.json puts the folder there.
        const fs::path cwd = home_.path() / "src" / std::string(project);
        write_text_file(cwd / "package.json", fmt::format(R"({{"name": "{}"}})", project));
        // Ids come from i and not from the project, so calls within one test use ranges that do
        // not overlap, such as 0 to 12 for alpha and 13 to 24 for beta.
        for (int i = from; i < from + count; ++i) {
            std::string text;
            // The two lines are 30 seconds apart, which gives a session length of 30000
            // milliseconds. The minute is i % 60, so session 61 is stamped 10:01 and large counts
            // still make valid times.
            for (int second : {0, 30}) {
                text += fmt::format(
                    R"({{"type":"user","uuid":"u{}-{}","timestamp":"2025-02-01T10:{:02}:{:02}Z","sessionId":"s{}",)"
                    R"("cwd":"{}","message":{{"role":"user","content":"hello"}}}})"
                    "\n",
                    i, second, i % 60, second, i, cwd.string());
            }
            write_text_file(folder(project) / fmt::format("s{}.jsonl", i), text);
        }
    }

    // Where the provider keeps a project's session files. The working folder under src is
    // separate, so a test can remove one and leave the other.
    fs::path folder(std::string_view project) const {
        return home_.path() / ".claude" / "projects" / std::string(project);
    }

    // Blocks until the command's callback has set the promise. The callback holds the promise by
    // reference, so this function must not return before the answer is there.
    Result<CommandValue> call(std::string_view provider) {
        CommandRouter router(pool_.get_executor(), command_table());
        std::promise<Result<CommandValue>> answer;
        router.dispatch(
            "scan_historical_sessions", {{"providerId", provider}},
            [&](Result<CommandValue> r) { answer.set_value(std::move(r)); }, nullptr, handle_);
        return answer.get_future().get();
    }

    // Renders progress events as "phase current/total message" so that a test can compare a whole
    // sequence. Other events are passed over.
    std::vector<std::string> progress() {
        std::vector<std::string> seen;
        for (auto& [name, payload] : handle_->events()) {
            if (name != "rescan-progress") continue;
            seen.push_back(fmt::format("{} {}/{} {}", payload["phase"].get<std::string>(), payload["current"].get<int>(),
                                       payload["total"].get<int>(), payload["message"].get<std::string>()));
        }
        return seen;
    }

    // Runs the commands sent by call(). As a member of the derived fixture it is destroyed before
    // the base fixture's members, which those commands use.
    platform::TaskPool pool_{2};
};

TEST_F(HistoricalScanTest, ScansSavesAndReportsEverySessionThatCanBeRead) {
    enable();
    write_sessions("alpha", 0, 13);
    write_sessions("beta", 13, 12);
    // This file and the next replace valid ones written above, so 25 sessions become 23.
    write_text_file(folder("alpha") / "s0.jsonl", "");                            // empty
    write_text_file(folder("beta") / "s13.jsonl", "{oops\n{\"type\":\"user\"}");  // no working folder

    auto reply = call("claude-code");
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_EQ(reply->size(), 23u);
    EXPECT_EQ((*reply)[0]["provider"], "claude-code");
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM agent_sessions")[0]["n"], 23);
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM agent_sessions WHERE session_start_time IS NOT NULL AND "
                  "session_end_time - session_start_time = 30000")[0]["n"],
              23);

    // Reports come for the first session, for each tenth one after it and for the last: 1, 11, 21
    // and 23. The total stays 0 until the folder walk has counted the sessions.
    const std::vector<std::string> events = progress();
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0], "starting 0/0 Starting scan...");
    EXPECT_EQ(events[1], "scanning 0/0 Scanning directory: ~/.claude");
    EXPECT_EQ(events[2], "processing 0/23 Found 23 sessions, inserting into database...");
    EXPECT_EQ(events[3], "processing 1/23 Processing session 1 of 23...");
    EXPECT_EQ(events[4], "processing 11/23 Processing session 11 of 23...");
    EXPECT_EQ(events[5], "processing 21/23 Processing session 21 of 23...");
    EXPECT_EQ(events[6], "processing 23/23 Processing session 23 of 23...");
    EXPECT_EQ(events[7], "complete 23/23 Scan complete! Found and inserted 23 sessions.");

    std::vector<std::string> warnings;
    const auto entries = read_provider_logs("claude-code");
    for (const LogEntry& entry : entries.value()) {
        // The files left out (a damaged line of a session is a warning of its own).
        if (entry.level == "WARN" && entry.message.starts_with("Failed to parse session "))
            warnings.push_back(entry.message);
    }
    // Puts alpha's file before beta's, whatever order the scan met them in.
    std::sort(warnings.begin(), warnings.end());
    EXPECT_THAT(warnings,
                ElementsAre(::testing::StartsWith("Failed to parse session " + (folder("alpha") / "s0.jsonl").string() +
                                                  ": File is empty"),
                            ::testing::StartsWith("Failed to parse session " + (folder("beta") / "s13.jsonl").string() +
                                                  ": Failed to convert session: No CWD available")));

    const SyncProgress recorded = sync_progress::get("claude-code");
    EXPECT_FALSE(recorded.is_scanning);
    EXPECT_EQ(recorded.total_sessions, 23u);
    EXPECT_EQ(recorded.sessions_found.size(), 23u);
    // The scan leaves this field of the saved config unset.
    EXPECT_FALSE(load_provider_config("claude-code")->lastScanned);
}

TEST_F(HistoricalScanTest, CompletionSaysHowManyFilesWereSkippedAndWhy) {
    enable();
    write_sessions("alpha", 0, 3);
    write_sessions("gone", 3, 2);
    // Removes the working folder but not the two session files under .claude, so the scan still
    // meets them and has to skip them.
    fs::remove_all(home_.path() / "src" / "gone");
    // Runs a scan and returns the skipped text of its completion event. The handle still holds the
    // events of earlier calls, so back() picks out the scan just run. The key is absent when
    // nothing was skipped.
    const auto skipped_line = [&] {
        EXPECT_TRUE(call("claude-code"));
        const auto events = handle_->events();
        const nlohmann::json& payload = events.back().second;
        EXPECT_EQ(payload["phase"], "complete");
        return payload.contains("skipped") ? payload["skipped"].get<std::string>() : "(none)";
    };
    EXPECT_EQ(skipped_line(), "2 files skipped: their project folder no longer exists. See the provider's log.");
    // The two files of gone remain and s0 now fails to parse, so the total is 2 + 1 = 3 and the
    // text splits it by reason.
    write_text_file(folder("alpha") / "s0.jsonl", "");
    EXPECT_EQ(skipped_line(), "3 files skipped: 2 because their project folder no longer exists, 1 because it could "
                              "not be read or converted. See the provider's log.");
    fs::remove_all(folder("gone"));
    fs::remove(folder("alpha") / "s0.jsonl");
    EXPECT_EQ(skipped_line(), "(none)");
}

// A copy that cannot be written (here a file stands where its folder goes) is a session found and
// not saved: the scan fails with the count, as a failed database save does.
TEST_F(HistoricalScanTest, CopiesThatCannotBeWrittenFailTheScanWithTheCountSaved) {
    enable();
    write_sessions("alpha", 0, 2);
    write_sessions("beta", 2, 3);
    // The copies have one folder for each project. A plain file at copies/beta blocks beta's three
    // sessions and lets alpha's two through; a plain file at copies itself blocks all five.
    const fs::path copies = home_.data_dir() / "sessions" / "claude-code";
    struct Case {
        fs::path blocked;
        std::string_view expected;
    };
    const Case cases[] = {
        {copies / "beta", "Saved 2 of 5 sessions to the database: Failed to convert session: Not a directory"},
        {copies, "Saved 0 of 5 sessions to the database: Failed to convert session: Not a directory"},
    };
    for (const Case& c : cases) {
        // Clears what the pass before left. Otherwise the second case could not put a file where
        // the copies folder stands, and alpha's two rows would spoil the final count of 0.
        fs::remove_all(home_.data_dir() / "sessions");
        ASSERT_TRUE(database::execute_locked("DELETE FROM agent_sessions"));
        write_text_file(c.blocked, "not a folder");
        auto reply = call("claude-code");
        ASSERT_FALSE(reply) << c.blocked;
        EXPECT_EQ(reply.error(), c.expected) << c.blocked;
        EXPECT_FALSE(sync_progress::get("claude-code").is_scanning);
    }
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM agent_sessions")[0]["n"], 0);
}

TEST_F(HistoricalScanTest, SelectionOtherThanAllFiltersAndAnEmptyHomeCompletesWithNothing) {
    // Lower case "all" is taken as a selection, and its empty list matches no project, so the two
    // sessions written next are not found.
    enable("all", {});
    write_sessions("alpha", 0, 2);
    auto reply = call("claude-code");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->empty());
    EXPECT_EQ(progress(),
              (std::vector<std::string>{"starting 0/0 Starting scan...", "scanning 0/0 Scanning directory: ~/.claude",
                                        "processing 0/0 Found 0 sessions, inserting into database...",
                                        "complete 0/0 Scan complete! Found and inserted 0 sessions."}));
}

TEST_F(HistoricalScanTest, FailedScansClearTheirProgressFlag) {
    // Without enable() the provider is off. The starting event goes out before that is checked,
    // and the error is kept in the progress record.
    auto disabled = call("claude-code");
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error(), "Provider 'claude-code' is not enabled");
    EXPECT_EQ(progress(), std::vector<std::string>{"starting 0/0 Starting scan..."});
    const SyncProgress recorded = sync_progress::get("claude-code");
    EXPECT_FALSE(recorded.is_scanning);
    EXPECT_THAT(recorded.errors, ElementsAre("Provider 'claude-code' is not enabled"));

    auto unknown = call("nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Failed to load provider config: Unsupported provider: nope");
    EXPECT_FALSE(sync_progress::get("nope").is_scanning);
}

// Ctrl-C during a scan: it ends before its next session, and what it saved stays saved.
TEST_F(HistoricalScanTest, AStopEndsTheScanAtItsNextSessionKeepingThoseSaved) {
    enable();
    write_sessions("alpha", 0, 150);
    // Asks for a stop from within the progress report of session 121. Reports come at 1, 11, 21
    // and so on, so the number has to be one of these: 120 would never match.
    class StopAtSession : public testing::RecordingAppHandle {
    public:
        void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
            testing::RecordingAppHandle::emit(event, payload);
            if (event == "rescan-progress" && payload["phase"] == "processing" && payload["current"] == 121)
                stop.request_stop();
        }
        std::stop_source stop;
    };
    auto handle = std::make_shared<StopAtSession>();
    // Called directly, since call() has no way to pass a stop token or another handle.
    auto scanned = run_historical_scan(handle, "claude-code", handle->stop.get_token());
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error(), "the application is stopping");
    // Session 121 was in progress when the stop was asked for and is still saved. The stop takes
    // effect before session 122, so 29 of the 150 are left out.
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM agent_sessions WHERE provider = 'claude-code'")[0]["n"], 121);
    EXPECT_FALSE(sync_progress::get("claude-code").is_scanning);
}

// While the scan reports its progress, other writers insert a session, rate it and run the page's
// SQL on their own threads.
class ConcurrentWriters : public testing::RecordingAppHandle {
public:
    // Starts one writer for each processing report and returns without waiting, so the scan and
    // the writers overlap. Events of other kinds return before writes_ is touched, which is why
    // the vector needs no lock.
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        testing::RecordingAppHandle::emit(event, payload);
        if (event != "rescan-progress" || payload["phase"] != "processing") return;
        // The size before the push is the writer's index, so the first is other-0; succeeded()
        // rebuilds the ids the same way.
        const std::string id = fmt::format("other-{}", writes_.size());
        // The future has to be kept: one from std::async blocks in its destructor until the task
        // ends, so dropping it would make the scan wait for the writer.
        writes_.push_back(std::async(std::launch::async, [id] {
            const database::NewSession session{.provider = "codex",
                                               .project_name = "p",
                                               .session_id = id,
                                               .file_name = "f.jsonl",
                                               .file_path = "/f.jsonl"};
            if (!database::insert_session(session)) return false;
            if (!database::save_quick_rating(id, "meh")) return false;
            return database::run_sql("UPDATE agent_sessions SET ai_model_summary = 'kept' WHERE session_id = ?", {id})
                .has_value();
        }));
    }
    // The ids whose three writes were all reported done.
    std::vector<std::string> succeeded() {
        // get() waits for the writer, so none is still running afterwards. It also uses up the
        // future, so this can be called once.
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < writes_.size(); ++i)
            if (writes_[i].get()) ids.push_back(fmt::format("other-{}", i));
        return ids;
    }

private:
    std::vector<std::future<bool>> writes_;  // only the scan's thread emits progress
};

TEST_F(HistoricalScanTest, AFailedCommitOfTheScanLosesNoWriteOfAnotherCaller) {
    enable();
    write_sessions("alpha", 0, 250);
    // Every commit on this thread, which runs the scan, fails; the other writers' commits go through.
    auto scan_thread = std::this_thread::get_id();
    // SQLite calls this when a transaction is about to commit, and a nonzero result turns the
    // commit into a rollback, reported as "constraint failed". The C interface takes a plain
    // function pointer, so the lambda captures nothing and gets the thread id through the void
    // pointer.
    auto fail_scan_commits = [](void* scan) {
        return *static_cast<std::thread::id*>(scan) == std::this_thread::get_id() ? 1 : 0;
    };
    // The hook belongs to the connection, not to a thread, so it has to tell the callers apart.
    // The lock is a temporary that ends with this statement, before the scan starts.
    sqlite3_commit_hook(database::lock_connection()->connection().handle(), fail_scan_commits, &scan_thread);

    auto writers = std::make_shared<ConcurrentWriters>();
    database::set_app_handle(writers);
    auto scanned = run_historical_scan(writers, "claude-code");
    ASSERT_FALSE(scanned) << "a scan whose saves were lost says so";
    EXPECT_EQ(scanned.error(), "Saved 0 of 250 sessions to the database: constraint failed");
    EXPECT_FALSE(sync_progress::get("claude-code").is_scanning);
    // Waits for the writers while the hook is still set, so their commits pass through it too. The
    // hook must then go before scan_thread, whose address it holds, leaves scope.
    const std::vector<std::string> done = writers->succeeded();
    sqlite3_commit_hook(database::lock_connection()->connection().handle(), nullptr, nullptr);

    // One report at 0 sessions, 25 for sessions 1, 11 and so on up to 241, and one for session 250
    // make 27.
    ASSERT_EQ(done.size(), 27u);  // one per progress report of the processing phase
    for (const std::string& id : done) {
        const auto rows = sql("SELECT s.ai_model_summary, a.rating FROM agent_sessions s JOIN session_assessments a "
                              "USING (session_id) WHERE s.session_id = ?",
                              {id});
        ASSERT_EQ(rows.size(), 1u) << id;
        EXPECT_EQ(rows[0]["ai_model_summary"], "kept") << id;
        EXPECT_EQ(rows[0]["rating"], "meh") << id;
    }
    // The writers save under codex, so this counts the scan's rows alone.
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM agent_sessions WHERE provider = 'claude-code'")[0]["n"], 0);
    const auto names = writers->names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "session-updated"), 2 * 27) << "only the other writers' events";
}

// Folder walks on a stalled file system (held here in the scanners) run apart from the other
// commands: with eight of each kind stuck, a command that needs no folder still answers.
TEST_F(HistoricalScanTest, StuckFolderWalksHoldNoWorkerOtherCommandsNeed) {
    enable();
    fs::create_directories(home_.path() / ".claude");
    std::promise<void> release;
    // Shared, because many walks wait for the same release and each scanner holds its own copy.
    const std::shared_future<void> released = release.get_future().share();
    const ScopedProviderScanners stalled(
        "claude-code", {.list_projects = [released](std::string_view) -> Result<std::vector<ProjectInfo>> {
                            released.wait();
                            return std::vector<ProjectInfo>{};
                        },
                        .scan_sessions = [released](const fs::path&, const std::optional<std::vector<std::string>>&)
                            -> Result<std::vector<SessionInfo>> {
                            released.wait();
                            return std::vector<SessionInfo>{};
                        }});
    // Two walks on the shared pool would already fill it. The waiting pool has 32 workers, enough
    // for the 16 stuck calls.
    platform::TaskPool shared{2}, waiting{32};
    const CommandRouter router(shared.get_executor(), waiting.get_executor(), command_table());
    const auto dispatch = [&](const std::string& name, json args) {
        // This helper returns before the answer arrives, so the callback shares ownership of the
        // promise.
        auto answer = std::make_shared<std::promise<Result<CommandValue>>>();
        auto future = answer->get_future();
        EXPECT_TRUE(router.dispatch(
            name, std::move(args), [answer](Result<CommandValue> r) { answer->set_value(std::move(r)); }, nullptr,
            nullptr));
        return future;
    };
    std::vector<std::future<Result<CommandValue>>> stuck;
    for (int i = 0; i < 8; ++i) {
        stuck.push_back(dispatch("scan_projects_command", {{"providerId", "claude-code"}, {"directory", "~/.claude"}}));
        stuck.push_back(dispatch("scan_historical_sessions", {{"providerId", "claude-code"}}));
    }
    auto other = dispatch("load_provider_config_command", {{"providerId", "codex"}});
    const bool answered = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Comes before the assertion, because a failed ASSERT leaves the test at once and the walks
    // would still be waiting.
    release.set_value();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(other.get());
    for (auto& call : stuck) {
        auto reply = call.get();
        EXPECT_TRUE(reply) << reply.error();
    }
}

}  // namespace
}  // namespace sessalink::commands
