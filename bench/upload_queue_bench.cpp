// The upload queue's two reads with 10,000 unsynced sessions of two providers: the counts the page
// polls, and the listing it shows.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fmt/format.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "database/connection.h"
#include "database/raw_sql.h"
#include "database/upload_state.h"

namespace {

namespace fs = std::filesystem;

constexpr int session_count = 10'000;

// A home of its own with both providers uploading transcripts, and the sessions in the database.
bool prepare() {
    // The static runs its body once, so both benchmarks, and the repeated calls the library makes
    // to settle on an iteration count, share one filled database. A failure is remembered too, and
    // later calls skip again.
    static const bool prepared = [] {
        // The process id keeps two runs at the same time out of each other's folder.
        const fs::path home = fs::temp_directory_path() / fmt::format("sessalink-upload-queue-bench-{}", ::getpid());
        fs::remove_all(home);
        fs::create_directories(home / ".sessalink/providers");
        setenv("HOME", home.c_str(), 1);
        for (const char* provider : {"claude-code", "codex"})
            std::ofstream(home / ".sessalink/providers" / fmt::format("{}.json", provider))
                << R"({"enabled": false, "homeDirectory": "", "projectSelection": "ALL", "selectedProjects": [], )"
                   R"("lastScanned": null, "syncMode": "Transcript and Metrics"})";
        if (auto opened = sessalink::database::init_database(); !opened) {
            std::cerr << opened.error() << '\n';
            return false;
        }
        // One statement makes all the rows: i counts from 1 to 10,000, odd numbers go to
        // claude-code and even ones to codex, 5,000 each. Row 7, for instance, is r7 with session
        // s7 of claude-code, created at 7, so each row has a creation time of its own.
        auto inserted = sessalink::database::run_sql(
            fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                        "INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, "
                        "file_size, session_start_time, session_end_time, created_at, uploaded_at) "
                        "SELECT 'r' || i, CASE WHEN i % 2 THEN 'claude-code' ELSE 'codex' END, 'p', 's' || i, "
                        "'s' || i || '.jsonl', '/tmp/s' || i || '.jsonl', 10, 1, 2, i, 5 FROM n",
                        session_count),
            {});
        if (!inserted) std::cerr << inserted.error() << '\n';
        return inserted.has_value();
    }();
    return prepared;
}

void BM_UploadQueueStatus(benchmark::State& state) {
    if (!prepare()) return state.SkipWithError("no database");
    // Keeps the compiler from dropping a call whose result is not used; the preparation above lies
    // outside the timed loop.
    for (auto _ : state) benchmark::DoNotOptimize(sessalink::database::get_upload_status(0));
}
BENCHMARK(BM_UploadQueueStatus)->Unit(benchmark::kMillisecond);

void BM_UploadQueueItems(benchmark::State& state) {
    if (!prepare()) return state.SkipWithError("no database");
    for (auto _ : state) benchmark::DoNotOptimize(sessalink::database::list_upload_queue_items());
}
BENCHMARK(BM_UploadQueueItems)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
