// Round trip of a command that needs no database while eight page statements wait for the
// database (held by the benchmark, as a long statement would hold it), and eight project listings
// besides on a stalled file system (held in the lister), through the router on the application's
// two pools. The goal: well under 100 ms, as with nothing stuck.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "commands/router.h"
#include "database/connection.h"
#include "watchers/provider_dispatch.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sessalink::commands::CommandRouter;

void use_fresh_home() {
    const fs::path home = fs::temp_directory_path() / "sessalink-stuck-calls-bench";
    fs::remove_all(home);
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
}

std::future<sessalink::Result<sessalink::CommandValue>> dispatch(const CommandRouter& router, const std::string& name,
                                                                 json args) {
    auto answer = std::make_shared<std::promise<sessalink::Result<sessalink::CommandValue>>>();
    auto future = answer->get_future();
    router.dispatch(
        name, std::move(args),
        [answer](sessalink::Result<sessalink::CommandValue> r) { answer->set_value(std::move(r)); }, nullptr, nullptr);
    return future;
}

void BM_CommandWhileEightPageStatementsWait(benchmark::State& state) {
    use_fresh_home();
    if (!sessalink::database::init_database()) return state.SkipWithError("the database did not open");
    const CommandRouter router(sessalink::runtime().get_executor(), sessalink::waiting_runtime().get_executor(),
                               sessalink::commands::command_table());
    std::vector<std::future<sessalink::Result<sessalink::CommandValue>>> stuck;
    {
        auto held = sessalink::database::lock_connection();
        for (int i = 0; i < 8; ++i)
            stuck.push_back(dispatch(router, "execute_sql", {{"sql", "SELECT 1"}, {"params", json::array()}}));
        for (auto _ : state) {
            auto answer = dispatch(router, "load_provider_config_command", {{"providerId", "codex"}}).get();
            if (!answer) state.SkipWithError(answer.error().c_str());
        }
    }
    for (auto& call : stuck) call.get();
    sessalink::database::close_database();
}
BENCHMARK(BM_CommandWhileEightPageStatementsWait)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_CommandWhileEightFolderListingsAndPageStatementsWait(benchmark::State& state) {
    use_fresh_home();
    if (!sessalink::database::init_database()) return state.SkipWithError("the database did not open");
    const CommandRouter router(sessalink::runtime().get_executor(), sessalink::waiting_runtime().get_executor(),
                               sessalink::commands::command_table());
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
        auto held = sessalink::database::lock_connection();
        for (int i = 0; i < 8; ++i) {
            stuck.push_back(dispatch(router, "execute_sql", {{"sql", "SELECT 1"}, {"params", json::array()}}));
            stuck.push_back(
                dispatch(router, "scan_projects_command", {{"providerId", "claude-code"}, {"directory", "~/.claude"}}));
        }
        for (auto _ : state) {
            auto answer = dispatch(router, "load_provider_config_command", {{"providerId", "codex"}}).get();
            if (!answer) state.SkipWithError(answer.error().c_str());
        }
    }
    release.set_value();
    for (auto& call : stuck) call.get();
    sessalink::database::close_database();
}
BENCHMARK(BM_CommandWhileEightFolderListingsAndPageStatementsWait)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
