// Throughput of canonical lines built from Claude Code lines.
//
// The corpus comes from SESSALINK_BENCH_CORPUS (a fake HOME written by
// claude_corpus.py); without it a small corpus is generated into a temporary
// folder. Rates are per core (single thread).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "canonical/canonical_writer.h"
#include "canonical/message_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace sessalink;

// SESSALINK_BENCH_CORPUS is looked up on each call and wins over the generated folder; it is
// returned unchecked. Generation runs at most once per process.
fs::path corpus_home() {
    if (const char* given = std::getenv("SESSALINK_BENCH_CORPUS")) return given;
    static const fs::path generated = [] {
        fs::path home = fs::temp_directory_path() / "sessalink-canonical-bench";
        // A .claude folder from an earlier run is reused as it stands, so a change to the sizes in
        // the command shows up after the temporary folder is deleted.
        if (!fs::exists(home / ".claude")) {
            const std::string command = fmt::format(
                "python3 '{}/bench/claude_corpus.py' --home '{}' --small 40 --large 2 --huge-mb 10",
                SESSALINK_SHARED_DIR, home.string());
            if (std::system(command.c_str()) != 0) std::abort();
        }
        return home;
    }();
    return generated;
}

// Both benchmarks share these strings. The first call reads the files and later calls return the
// same vector, so calling it before the timed loop keeps disk reads out of the measurement.
const std::vector<std::string>& corpus_lines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> all;
        for (const auto& file : fs::recursive_directory_iterator(corpus_home() / ".claude")) {
            if (file.path().extension() != ".jsonl") continue;
            std::ifstream in(file.path());
            for (std::string line; std::getline(in, line);) {
                // Room for simdjson's padding, so that parsing reads the line in place.
                line.reserve(line.size() + simdjson::SIMDJSON_PADDING);
                // The move hands over the buffer together with its reserved room, which a copy
                // need not keep. getline clears the moved-from string before filling it again.
                all.push_back(std::move(line));
            }
        }
        return all;
    }();
    return lines;
}

// The added 1 stands for the line feed that getline removed: lines of 10 and 20 bytes count as 32.
// Lines that the conversion skips are counted too.
std::size_t corpus_bytes() {
    std::size_t bytes = 0;
    for (const auto& line : corpus_lines()) bytes += line.size() + 1;
    return bytes;
}

// A missing key, a null and a value of another type all end as nullopt, because simdjson passes
// the lookup error on through get_string. The text is copied, so it outlives the parsed document.
std::optional<std::string> optional_string(simdjson::dom::object line, std::string_view key) {
    std::string_view text;
    if (line[key].get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
    return std::string(text);
}

// An absent flag stays distinct from one that is false, which a plain bool would lose.
std::optional<bool> optional_bool(simdjson::dom::object line, std::string_view key) {
    bool flag = false;
    if (line[key].get_bool().get(flag) != simdjson::SUCCESS) return std::nullopt;
    return flag;
}

// The Claude Code envelope, roughly as a converter reads it. Free-form members
// borrow from the parser's document.
std::optional<CanonicalEntry> build_entry(simdjson::dom::element parsed) {
    simdjson::dom::object line;
    if (parsed.get_object().get(line) != simdjson::SUCCESS) return std::nullopt;
    std::string_view type;
    if (line["type"].get_string().get(type) != simdjson::SUCCESS) return std::nullopt;
    // Other line types give no entry, and both benchmarks skip them. The two-way choice of
    // entry.type below relies on this check.
    if (type != "user" && type != "assistant") return std::nullopt;
    simdjson::dom::element body;
    if (line["message"].get(body) != simdjson::SUCCESS) return std::nullopt;
    auto message = deserialize_message_content(body);
    if (!message) return std::nullopt;

    CanonicalEntry entry;
    // Members set with value_or fall back to an empty string when absent, while the optional ones
    // below stay unset.
    entry.uuid = optional_string(line, "uuid").value_or("");
    entry.timestamp = optional_string(line, "timestamp").value_or("");
    entry.type = type == "user" ? CanonicalEntryType::User : CanonicalEntryType::Assistant;
    entry.session_id = optional_string(line, "sessionId").value_or("");
    entry.provider = "claude-code";
    entry.cwd = optional_string(line, "cwd");
    entry.git_branch = optional_string(line, "gitBranch");
    entry.version = optional_string(line, "version");
    entry.parent_uuid = optional_string(line, "parentUuid");
    entry.is_sidechain = optional_bool(line, "isSidechain");
    entry.user_type = optional_string(line, "userType");
    entry.message = std::move(*message);
    entry.is_meta = optional_bool(line, "isMeta");
    entry.request_id = optional_string(line, "requestId");
    simdjson::dom::element tool_use_result;
    if (line["toolUseResult"].get(tool_use_result) == simdjson::SUCCESS) entry.tool_use_result = tool_use_result;
    return entry;
}

// Parse, read the message, build and write each line: the converter's hot path.
void BM_ConvertLines(benchmark::State& state) {
    const auto& lines = corpus_lines();
    // One parser serves all lines, so its buffers are reused rather than allocated per line.
    simdjson::dom::parser parser;
    std::string transcript;
    std::size_t written = 0;
    for (auto _ : state) {
        transcript.clear();
        for (const auto& text : lines) {
            simdjson::dom::element parsed;
            // Each parse replaces the parser's document, from which the entry borrows. The entry
            // must therefore be written before the next line is parsed, as happens within this
            // loop body.
            if (parser.parse(text).get(parsed) != simdjson::SUCCESS) continue;
            auto entry = build_entry(parsed);
            if (entry) (void)append_transcript_line(transcript, *entry);
        }
        written += transcript.size();
        benchmark::DoNotOptimize(transcript.data());
    }
    // The main rate counts corpus bytes read, while output_MB/s counts canonical bytes written.
    // With 50,000,000 bytes written in 2 seconds, the counter shows 25.
    state.SetBytesProcessed(static_cast<std::int64_t>(corpus_bytes() * state.iterations()));
    state.counters["output_MB/s"] = benchmark::Counter(static_cast<double>(written) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertLines)->Unit(benchmark::kMillisecond)->MinTime(2);

// Writing alone: entries built beforehand, each holding its own parsed document.
void BM_WriteEntries(benchmark::State& state) {
    const auto& lines = corpus_lines();
    std::vector<std::unique_ptr<simdjson::dom::parser>> parsers;
    std::vector<CanonicalEntry> entries;
    for (const auto& text : lines) {
        // Each entry needs a parser of its own, since a shared one would overwrite the documents
        // of earlier entries. Holding it by pointer keeps its address fixed while the vector
        // grows.
        auto parser = std::make_unique<simdjson::dom::parser>();
        simdjson::dom::element parsed;
        if (parser->parse(text).get(parsed) != simdjson::SUCCESS) continue;
        if (auto entry = build_entry(parsed)) {
            entries.push_back(std::move(*entry));
            // A parser is kept just for a line that gave an entry; otherwise it is freed at the
            // end of the pass. Being declared before entries, the parsers are also destroyed after
            // them.
            parsers.push_back(std::move(parser));
        }
    }
    std::string transcript;
    for (auto _ : state) {
        transcript.clear();
        for (const auto& entry : entries) (void)append_transcript_line(transcript, entry);
        benchmark::DoNotOptimize(transcript.data());
    }
    // Here the rate is measured in output bytes, unlike in BM_ConvertLines. Each iteration writes
    // the same entries, so the last transcript's size times the iterations gives the total: 3 MB
    // over 100 iterations is 300 MB.
    state.SetBytesProcessed(static_cast<std::int64_t>(transcript.size() * state.iterations()));
}
BENCHMARK(BM_WriteEntries)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
