// Codex rollout conversion on a generated corpus.
//
//   python3 bench/codex_corpus.py --home /tmp/codex-corpus/home
//   codex_convert_bench /tmp/codex-corpus/home
//
// Prints the single-core conversion throughput: every rollout file read line by line, parsed,
// converted and written as canonical lines into memory (the copy is not written to disk), with
// the process's peak memory.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "providers/codex/rollout_file.h"
#include "providers/codex/scanner.h"

namespace fs = std::filesystem;
using namespace sessalink;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus home>\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> files;
    if (auto collected = providers::codex::collect_codex_session_files(fs::path(argv[1]) / ".codex" / "sessions", files);
        !collected) {
        std::fprintf(stderr, "%s\n", collected.error().c_str());
        return 1;
    }

    providers::codex::RolloutConverter converter;
    std::uint64_t bytes = 0, output = 0, faults = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& file : files) {
        auto text = converter.convert(file, "bench-session", [&](const providers::codex::LineFault&) -> Status {
            ++faults;
            return {};
        });
        if (!text) continue;
        bytes += fs::file_size(file);
        output += text->text.size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    fmt::print("single core: {} files, {:.1f} MB in, {:.1f} MB out, {} lines left out, {:.3f} s: {:.0f} MB/s, "
               "peak memory {:.1f} MB\n",
               files.size(), bytes / 1e6, output / 1e6, faults, seconds, bytes / 1e6 / seconds, usage.ru_maxrss / 1024.0);
    return 0;
}
