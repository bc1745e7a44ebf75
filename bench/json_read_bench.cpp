// Throughput of the two JSON tiers on Claude Code shaped lines, one core.
//
// The corpus is the folder in SESSALINK_BENCH_CORPUS (every *.jsonl below it);
// without it a ~34 MB corpus is generated into a temporary folder.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/json_fast.h"
#include "platform/json_read.h"

namespace {

namespace fs = std::filesystem;
namespace json = sessalink::platform::json;

// The lines are views into text, so text must not change once they are taken.
struct Corpus {
    std::string text;  // every line, each followed by its line feed, then padding
    std::vector<std::string_view> lines;
    std::size_t bytes = 0;
};

fs::path corpus_folder() {
    if (const char* given = std::getenv("SESSALINK_BENCH_CORPUS")) return given;
    fs::path folder = fs::temp_directory_path() / "sessalink-json-bench";
    if (!fs::exists(folder / ".claude")) {
        const std::string command = fmt::format(
            "python3 '{}/bench/claude_corpus.py' --home '{}' --small 100 --large 0 --huge-mb 0 >/dev/null",
            SESSALINK_SHARED_DIR, folder.string());
        // Without a corpus there is nothing to measure, so a failed command ends the process.
        if (std::system(command.c_str()) != 0) {
            std::cerr << "corpus generation failed: " << command << "\n";
            std::exit(1);
        }
    }
    return folder;
}

const Corpus& corpus() {
    static const Corpus loaded = [] {
        Corpus c;
        for (const auto& entry : fs::recursive_directory_iterator(corpus_folder())) {
            if (entry.path().extension() != ".jsonl") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            c.text += content.str();
            // Ending each file with a line feed keeps its last line from joining the next file's
            // first, and guarantees that the search below finds a stop.
            if (!c.text.empty() && c.text.back() != '\n') c.text += '\n';
        }
        // Padding goes in before the views are taken, because appending may move the buffer.
        c.text.append(simdjson::SIMDJSON_PADDING, ' ');
        std::size_t start = 0;
        const std::size_t end = c.text.size() - simdjson::SIMDJSON_PADDING;
        while (start < end) {
            std::size_t stop = c.text.find('\n', start);
            // Blank lines are not parsed but their line feed is counted: "ab", a blank line and
            // "c" give two views and 3 + 1 + 2 = 6 bytes.
            if (stop > start) c.lines.emplace_back(c.text.data() + start, stop - start);
            c.bytes += stop - start + 1;
            start = stop + 1;
        }
        // The views survive a move of the result, since the padding alone makes text long enough
        // to live on the heap.
        return c;
    }();
    return loaded;
}

// The result is not checked, so a rejected line still counts towards the bytes.
void strict_to_nlohmann(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        for (auto line : c.lines) {
            auto value = json::parse(line);
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

void fast_in_place(benchmark::State& state) {
    const Corpus& c = corpus();
    json::FastParser parser;
    const char* buffer_end = c.text.data() + c.text.size();
    for (auto _ : state) {
        for (auto line : c.lines) {
            // The third argument is the readable room from the line's start to the end of the
            // buffer. For a last line of 100 bytes it is 100 + 1 + SIMDJSON_PADDING, so even that
            // line can be read past its end.
            auto element = parser.parse(
                simdjson::padded_string_view(line.data(), line.size(), static_cast<size_t>(buffer_end - line.data())));
            benchmark::DoNotOptimize(element);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

// Same lines and parser type as fast_in_place, but the room behind the line is not passed on, so
// the gap between the two rates shows what knowing it saves.
void fast_copied(benchmark::State& state) {
    const Corpus& c = corpus();
    json::FastParser parser;
    for (auto _ : state) {
        for (auto line : c.lines) {
            auto element = parser.parse(line);
            benchmark::DoNotOptimize(element);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

}  // namespace

BENCHMARK(strict_to_nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(fast_in_place)->Unit(benchmark::kMillisecond);
BENCHMARK(fast_copied)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
