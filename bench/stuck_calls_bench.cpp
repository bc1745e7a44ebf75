// Round trips of commands while eight page statements run that would count for ever, each ended
// by its 5 s limit and sent again at once: a command that needs no database, the same with eight
// project listings besides on a stalled file system (held in the lister), the page's session list
// and a rating. Through the router on the application's two pools. The goal: well under 100 ms,
// as with nothing running.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "commands/router.h"
#include "database/connection.h"
#include "database/sessions.h"
#include "watchers/provider_dispatch.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sessalink::commands::CommandRouter;

// Both callers run this before they open the database, so that whatever is looked up through these
// variables starts from an empty folder. The folder has a fixed name, and clearing it removes what
// the benchmark before left behind.
void use_fresh_home() {
    const fs::path home = fs::temp_directory_path() / "sessalink-stuck-calls-bench";
    fs::remove_all(home);
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
}

// Turns the router's callback into a future that the caller can wait on. The promise is held by a
// shared pointer in the callback, as the answer may come on another thread after this function has
// returned.
std::future<sessalink::Result<sessalink::CommandValue>> dispatch(const CommandRouter& router, const std::string& name,
                                                                 json args) {
    auto answer = std::make_shared<std::promise<sessalink::Result<sessalink::CommandValue>>>();
    auto future = answer->get_future();
    router.dispatch(
        name, std::move(args),
        [answer](sessalink::Result<sessalink::CommandValue> r) { answer->set_value(std::move(r)); }, nullptr, nullptr);
    return future;
}

// Eight page statements under way for as long as it lives: each one that ends is sent again.
class RunningPageStatements {
public:
    explicit RunningPageStatements(const CommandRouter& router) : router_(router) {
        for (int i = 0; i < kStatements; ++i) send();
    }
    // The flag is set before the interrupt: a statement that the interrupt ends then finds it set
    // and is not sent again, to run on until its own limit. The wait is needed because the
    // callbacks use this object's members.
    ~RunningPageStatements() {
        stopping_ = true;
        sessalink::database::interrupt_page_query();
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return under_way_ == 0; });
    }
    RunningPageStatements(const RunningPageStatements&) = delete;
    RunningPageStatements& operator=(const RunningPageStatements&) = delete;

private:
    static constexpr int kStatements = 8;

    void send() {
        {
            const std::lock_guard lock(mutex_);
            // Counted before the dispatch, because the callback may run before dispatch returns.
            // The lock is given up first, since the callback takes the same mutex.
            ++under_way_;
        }
        // The recursive part has no end condition, so the count never produces its row and only a
        // limit or an interrupt ends the statement.
        router_.dispatch(
            "execute_sql",
            {{"sql", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) AS n FROM c"},
             {"params", json::array()}},
            [this](const sessalink::Result<sessalink::CommandValue>&) {
                // The next statement is counted before the ended one is taken off, so the count
                // goes from 8 to 9 and back to 8. In the other order it could touch zero and let
                // the destructor finish while a callback was still about to send.
                if (!stopping_) send();
                const std::lock_guard lock(mutex_);
                // Notified with the mutex held, so the destructor cannot pass its wait and destroy
                // the condition variable before this call is done.
                if (--under_way_ == 0) ended_.notify_all();
            },
            nullptr, nullptr);
    }

    const CommandRouter& router_;
    std::atomic<bool> stopping_ = false;
    std::mutex mutex_;
    std::condition_variable ended_;
    // Guarded by the mutex: statements sent and not yet taken off by their callback.
    int under_way_ = 0;
};

void add_sessions(int count) {
    for (int i = 0; i < count; ++i) {
        const std::string id = fmt::format("session-{}", i);
        (void)sessalink::database::insert_session({.provider = "codex",
                                                   .project_name = "project",
                                                   .session_id = id,
                                                   .file_name = id + ".jsonl",
                                                   .file_path = "/transcripts/" + id + ".jsonl"});
    }
}

// Times one command while the page statements run.
void time_command(benchmark::State& state, const std::string& name, const json& args) {
    use_fresh_home();
    if (!sessalink::database::init_database()) return state.SkipWithError("the database did not open");
    // With 200 rows the session list has more than its LIMIT of 50 to choose from, and session-7,
    // which the rating benchmark names, is among them.
    add_sessions(200);
    const CommandRouter router(sessalink::runtime().get_executor(), sessalink::waiting_runtime().get_executor(),
                               sessalink::commands::command_table());
    {
        // The block ends the page statements before the database is closed.
        const RunningPageStatements running(router);
        for (auto _ : state) {
            auto answer = dispatch(router, name, args).get();
            // Without this a command that fails at once would pass for a fast one.
            if (!answer) state.SkipWithError(answer.error().c_str());
        }
    }
    sessalink::database::close_database();
}

void BM_CommandWhileEightPageStatementsRun(benchmark::State& state) {
    time_command(state, "load_provider_config_command", {{"providerId", "codex"}});
}
BENCHMARK(BM_CommandWhileEightPageStatementsRun)->Unit(benchmark::kMillisecond)->Iterations(50);

// The page's first slice of its session list, as it asks for it.
void BM_SessionListWhileEightPageStatementsRun(benchmark::State& state) {
    // Sent by the same command as the endless statements, so it shows whether they hold up another
    // statement of the page.
    time_command(state, "execute_sql",
                 {{"sql", "SELECT s.session_id, s.provider, s.file_path, s.session_end_time, "
                          "COALESCE(p.name, s.project_name) AS project_name, a.rating AS assessment_rating, "
                          "COUNT(*) OVER () AS total_count FROM agent_sessions s "
                          "LEFT JOIN session_assessments a ON s.session_id = a.session_id "
                          "LEFT JOIN projects p ON s.project_id = p.id "
                          "ORDER BY s.session_end_time DESC NULLS LAST, s.session_id LIMIT ?"},
                  {"params", {50}}});
}
BENCHMARK(BM_SessionListWhileEightPageStatementsRun)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RatingWhileEightPageStatementsRun(benchmark::State& state) {
    time_command(state, "quick_rate_session", {{"sessionId", "session-7"}, {"rating", "good"}});
}
BENCHMARK(BM_RatingWhileEightPageStatementsRun)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CommandWhileEightFolderListingsAndPageStatementsRun(benchmark::State& state) {
    use_fresh_home();
    if (!sessalink::database::init_database()) return state.SkipWithError("the database did not open");
    const CommandRouter router(sessalink::runtime().get_executor(), sessalink::waiting_runtime().get_executor(),
                               sessalink::commands::command_table());
    // All eight held listings wait on this one promise, hence the shared future.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    const sessalink::ScopedProviderScanners stalled(
        "claude-code",
        {.list_projects = [released](std::string_view) -> sessalink::Result<std::vector<sessalink::ProjectInfo>> {
            released.wait();
            return std::vector<sessalink::ProjectInfo>{};
        }});
    std::vector<std::future<sessalink::Result<sessalink::CommandValue>>> stuck;
    {
        const RunningPageStatements running(router);
        // The futures are only collected here; waiting on one before the release would never end.
        for (int i = 0; i < 8; ++i)
            stuck.push_back(
                dispatch(router, "scan_projects_command", {{"providerId", "claude-code"}, {"directory", "~/.claude"}}));
        for (auto _ : state) {
            auto answer = dispatch(router, "load_provider_config_command", {{"providerId", "codex"}}).get();
            if (!answer) state.SkipWithError(answer.error().c_str());
        }
    }
    // Comes after the loop, so the listings are held during the measured rounds, and before the
    // waits below, which depend on it.
    release.set_value();
    for (auto& call : stuck) (void)call.get();  // waits for the held calls to end; their answers do not matter
    sessalink::database::close_database();
}
BENCHMARK(BM_CommandWhileEightFolderListingsAndPageStatementsRun)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
