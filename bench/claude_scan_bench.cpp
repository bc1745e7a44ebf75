// Claude Code conversion and historical scan on a generated corpus.
//
//   python3 shared/bench/claude_corpus.py --home /tmp/corpus/home
//   claude_scan_bench /tmp/corpus/home
//
// Prints the single-core conversion throughput (parse and canonical lines in memory), the wall
// time of the whole historical scan (convert on every core, write every copy, save every
// session) on a fresh data folder and again over its own copies, with the process's peak memory
// after each. The corpus's working folders (/home/dev/work/...) are created for the run when
// missing and removed afterwards, so that the copies find a project.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <fmt/format.h>

#include "canonical/canonical_writer.h"
#include "commands/historical_scan.h"
#include "database/connection.h"
#include "database/raw_sql.h"
#include "platform/line_reader.h"
#include "providers/claude/converter.h"
#include "providers/claude/entry.h"
#include "settings/provider_config.h"

namespace fs = std::filesystem;
using namespace sessalink;

namespace {

std::vector<fs::path> session_files(const fs::path& home) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(home / ".claude" / "projects")) {
        if (entry.is_regular_file() && entry.path().extension() == ".jsonl") files.push_back(entry.path());
    }
    return files;
}

// The converter's hot path without the disk: every line parsed, converted and written.
std::uint64_t convert_in_memory(const std::vector<fs::path>& files, std::uint64_t& lines) {
    providers::claude::ClaudeEntryParser parser;
    platform::LineReader reader;
    std::string out;
    std::uint64_t bytes = 0;
    for (const fs::path& file : files) {
        if (!reader.open(file)) continue;
        bytes += fs::file_size(file);
        while (auto next = reader.next()) {
            if (!*next) break;
            auto entry = parser.parse(**next);
            if (!entry) continue;
            auto line = providers::claude::convert_claude_entry(*entry);
            if (!line || !*line) continue;
            out.clear();
            if (serialize_canonical_entry(**line, out)) ++lines;
        }
    }
    return bytes;
}

std::set<fs::path> create_working_folders(const std::vector<fs::path>& files) {
    std::set<fs::path> created;
    for (const fs::path& file : files) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        const auto at = line.find("\"cwd\":\"");
        if (at == std::string::npos) continue;
        const fs::path cwd = line.substr(at + 7, line.find('"', at + 7) - at - 7);
        if (fs::exists(cwd)) continue;
        fs::path top = cwd;
        while (!fs::exists(top.parent_path())) top = top.parent_path();
        if (fs::create_directories(cwd)) created.insert(top);
    }
    return created;
}

double peak_memory_mb() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus home>\n", argv[0]);
        return 2;
    }
    const fs::path home = fs::absolute(argv[1]);
    const auto files = session_files(home);

    std::uint64_t lines = 0;
    const auto convert_start = std::chrono::steady_clock::now();
    const std::uint64_t bytes = convert_in_memory(files, lines);
    const double convert_seconds = seconds_since(convert_start);
    fmt::print("single core: {} files, {:.1f} MB, {} lines in {:.3f} s: {:.0f} MB/s\n", files.size(), bytes / 1e6,
               lines, convert_seconds, bytes / 1e6 / convert_seconds);


    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    fs::remove_all(home / ".sessalink");
    fs::remove_all(home / ".local" / "share" / "com.sessalink.desktop");
    const auto folders = create_working_folders(files);
    if (auto opened = database::init_database(); !opened) {
        std::fprintf(stderr, "database: %s\n", opened.error().c_str());
        return 1;
    }
    ProviderConfig config;
    config.enabled = true;
    config.homeDirectory = (home / ".claude").string();
    (void)save_provider_config("claude-code", config);

    // The first scan writes every copy anew; a second one replaces them all and updates the rows.
    for (const char* run : {"whole scan", "rescan"}) {
        const auto scan_start = std::chrono::steady_clock::now();
        auto sessions = commands::run_historical_scan(nullptr, "claude-code");
        const double scan_seconds = seconds_since(scan_start);
        const auto rows = database::run_sql("SELECT COUNT(*) AS n FROM agent_sessions", {});
        fmt::print("{}: {} sessions, {} rows in {:.3f} s, peak memory so far {:.1f} MB\n", run,
                   sessions ? sessions->size() : 0, rows ? (*rows)[0]["n"].dump() : rows.error(), scan_seconds,
                   peak_memory_mb());
        if (!sessions) return 1;
    }

    for (const fs::path& folder : folders) fs::remove_all(folder);
    return 0;
}
