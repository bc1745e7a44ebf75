// Peak memory of importing one session whose reply is a single huge line.
//
//   single_line_peak_bench [codex|claude] [MB]     # default codex 200
//
// Writes the session into a temporary home, runs the provider's historical scan on it (convert,
// write the canonical copy, read the first and last lines) and prints the process's peak
// memory against the line's size, and the CPU time of the scan.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "providers/claude/scanner.h"
#include "providers/codex/scanner.h"

namespace fs = std::filesystem;
using namespace sessalink;

namespace {

double peak_mb() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

double cpu_seconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

constexpr std::string_view kPiece = R"(line of output \"quoted\" text\n)";

void write_text(std::ofstream& out, std::size_t megabytes) {
    for (std::size_t written = 0; written < megabytes * 1000 * 1000; written += kPiece.size()) out << kPiece;
}

// A session-meta line, then one function output of about `megabytes` MB with quotes and line
// feeds to escape.
std::uint64_t write_codex_session(const fs::path& file, const fs::path& cwd, std::size_t megabytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << R"({"timestamp":"2026-12-01T10:00:00Z","type":"session_meta","payload":{"id":"big","timestamp":"p","cwd":")"
        << cwd.string()
        << R"(","originator":"cli"}})"
           "\n";
    out << R"({"timestamp":"2026-12-01T10:00:01Z","type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":")";
    write_text(out, megabytes);
    out << R"("}})"
           "\n";
    return static_cast<std::uint64_t>(out.tellp());
}

// One user message of about `megabytes` MB.
std::uint64_t write_claude_session(const fs::path& file, const fs::path& cwd, std::size_t megabytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << R"({"type":"user","uuid":"u-1","timestamp":"2026-12-01T10:00:00Z","sessionId":"big","cwd":")" << cwd.string()
        << R"(","message":{"role":"user","content":")";
    write_text(out, megabytes);
    out << R"("}})"
           "\n";
    return static_cast<std::uint64_t>(out.tellp());
}

std::uint64_t write_session(std::string_view provider, const fs::path& home, const fs::path& cwd, std::size_t megabytes) {
    if (provider == "claude") return write_claude_session(home / ".claude/projects/-project/big.jsonl", cwd, megabytes);
    return write_codex_session(home / ".codex/sessions/2026/12/01/rollout-big.jsonl", cwd, megabytes);
}

Result<std::vector<SessionInfo>> scan(std::string_view provider, const fs::path& home) {
    if (provider == "claude") return providers::claude::scan_claude_sessions(home / ".claude", std::nullopt);
    return providers::codex::scan_codex_sessions(home / ".codex", std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view provider = argc > 1 ? argv[1] : "codex";
    const std::size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
    const fs::path home = fs::temp_directory_path() / fmt::format("single-line-peak-{}", ::getpid());
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    const fs::path cwd = home / "project";
    fs::create_directories(cwd);
    const std::uint64_t bytes = write_session(provider, home, cwd, megabytes);
    const double before = peak_mb();
    const double cpu_before = cpu_seconds();
    auto sessions = scan(provider, home);
    const double cpu = cpu_seconds() - cpu_before;
    const double peak = peak_mb();
    fs::remove_all(home);
    if (!sessions || sessions->size() != 1) {
        std::fprintf(stderr, "scan failed: %s\n", sessions ? "no session" : sessions.error().c_str());
        return 1;
    }
    fmt::print("single line of {:.1f} MB: peak memory {:.1f} MB ({:.1f} MB before the scan), {:.2f} times the line; "
               "scan {:.2f} s CPU\n",
               bytes / 1e6, peak, before, (peak - before) / (bytes / 1e6), cpu);
    return 0;
}
