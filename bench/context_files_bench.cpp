// Time of one context-file scan over a generated repository of 50,000 files, one core.
//
// The tree: 500 folders of 100 files each (two levels deep), an instruction file in every tenth
// folder, a .gitignore with a dozen patterns and an ignored dependency folder among the 50,000.
//
// Then the time per name of hostile ignore patterns, many stars that nearly match: a 16 MB file
// of "*a*a…*b" lines against a 200-character name; one "*a*a…b" line against a 255-character name
// and one ending in "/b" against a path of about 1,000 characters, each as long as a pattern may
// be and 15 MB long (left out when read).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "platform/ignore_walk.h"
#include "project_files/context_files.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

fs::path repository() {
    fs::path top = fs::temp_directory_path() / "sessalink-context-bench";
    if (fs::exists(top / ".git")) return top;
    write(top / ".gitignore", "*.log\n*.tmp\nbuild/\n/dist\nnode_modules/\n**/cache\n!keep.log\n*.o\n.env\ncoverage/\n"
                              "target/\n*.swp\n");
    for (int folder = 0; folder < 500; ++folder) {
        const fs::path dir = top / (folder < 50 ? "node_modules" : "src") / fmt::format("m{:03}", folder / 10) /
                             fmt::format("d{:03}", folder);
        for (int file = 0; file < 100; ++file) {
            const char* extension = file % 10 == 0 ? "log" : "ts";
            write(dir / fmt::format("file{:03}.{}", file, extension), "export const x = 1;\n");
        }
        if (folder % 10 == 0) write(dir / "CLAUDE.md", "# rules\n");
    }
    if (std::system(fmt::format("git init -q '{}'", top.string()).c_str()) != 0) std::cerr << "git init failed\n";
    return top;
}

void BM_ScanContextFiles(benchmark::State& state) {
    const std::string top = repository().string();
    std::size_t found = 0;
    for (auto _ : state) {
        auto files = sessalink::scan_context_files_dir(top);
        if (!files) state.SkipWithError(files.error().c_str());
        found = files ? files->size() : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["files_found"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanContextFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

using sessalink::platform::IgnorePatterns;

std::string stars(std::size_t length, std::string_view end) {
    std::string line;
    while (line.size() + 2 + end.size() <= length) line += "*a";
    return line + std::string(end);
}

void BM_FileOfStarLines(benchmark::State& state) {
    const std::string line = stars(IgnorePatterns::kLongestPattern, "*b") + "\n";
    std::string file;
    while (file.size() + line.size() <= (std::size_t{16} << 20)) file += line;
    const auto patterns = IgnorePatterns::parse(file);
    const std::string name(200, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(patterns.decide(name, false));
}
BENCHMARK(BM_FileOfStarLines)->Unit(benchmark::kMillisecond);

// The line read and matched, against one name or path; the range is the line's length.
void hostile_line(benchmark::State& state, std::string_view end, const std::string& subject) {
    const std::string file = stars(static_cast<std::size_t>(state.range(0)), end);
    for (auto _ : state) {
        const auto patterns = IgnorePatterns::parse(file);
        benchmark::DoNotOptimize(patterns.decide(subject, false));
    }
}

void BM_OneStarLine(benchmark::State& state) { hostile_line(state, "b", std::string(255, 'a')); }
BENCHMARK(BM_OneStarLine)->Arg(IgnorePatterns::kLongestPattern)->Arg(15 << 20)->Unit(benchmark::kMillisecond);

void BM_OneStarLineEndingInAFolder(benchmark::State& state) {
    std::string path;
    while (path.size() < 1000) path += std::string(200, 'a') + "/";
    hostile_line(state, "/b", path + "b");
}
BENCHMARK(BM_OneStarLineEndingInAFolder)->Arg(IgnorePatterns::kLongestPattern)->Arg(15 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
