// Peak memory of importing one Codex session whose reply is a single huge line.
//
//   single_line_peak_bench [MB]     # default 200
//
// Writes the session into a temporary home, runs the historical Codex scan on it (convert,
// write the canonical copy, read the first and last lines) and prints the process's peak
// memory against the line's size.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "providers/codex/scanner.h"

namespace fs = std::filesystem;
using namespace sessalink;

namespace {

double peak_mb() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// A session-meta line, then one function output of about `megabytes` MB with quotes and line
// feeds to escape.
std::uint64_t write_session(const fs::path& file, const fs::path& cwd, std::size_t megabytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << R"({"timestamp":"2026-12-01T10:00:00Z","type":"session_meta","payload":{"id":"big","timestamp":"p","cwd":")"
        << cwd.string()
        << R"(","originator":"cli"}})"
           "\n";
    out << R"({"timestamp":"2026-12-01T10:00:01Z","type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":")";
    const std::string piece = R"(line of output \"quoted\" text\n)";
    for (std::size_t written = 0; written < megabytes * 1000 * 1000; written += piece.size()) out << piece;
    out << R"("}})"
           "\n";
    return static_cast<std::uint64_t>(out.tellp());
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const fs::path home = fs::temp_directory_path() / fmt::format("single-line-peak-{}", ::getpid());
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    const fs::path cwd = home / "project";
    fs::create_directories(cwd);
    const std::uint64_t bytes = write_session(home / ".codex/sessions/2026/12/01/rollout-big.jsonl", cwd, megabytes);
    const double before = peak_mb();

    auto sessions = providers::codex::scan_codex_sessions(home / ".codex", std::nullopt);
    const double peak = peak_mb();
    fs::remove_all(home);
    if (!sessions || sessions->size() != 1) {
        std::fprintf(stderr, "scan failed: %s\n", sessions ? "no session" : sessions.error().c_str());
        return 1;
    }
    fmt::print("single line of {:.1f} MB: peak memory {:.1f} MB ({:.1f} MB before the scan), {:.2f} times the line\n",
               bytes / 1e6, peak, before, (peak - before) / (bytes / 1e6));
    return 0;
}
