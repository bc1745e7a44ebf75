// A Copilot CLI session that grows by one event at a time, converted after each event as the
// watcher converts it: whole every time (the events file read, converted and its copy written in
// full), and growing (only the appended event converted and added to the copy).
//
//   copilot_growth_bench <scratch folder> <session MB> [rounds]
//
// Writes the session and its copies below the scratch folder, which it takes as HOME, and prints
// the median and slowest time per appended event of either way, and the growing way's first
// conversion (whole, with the spare its copy grows from).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/provider_ids.h"
#include "platform/atomic_file.h"
#include "providers/common/cache_path.h"
#include "providers/copilot/parser.h"
#include "providers/copilot/session_cache.h"

namespace fs = std::filesystem;
using namespace sessalink;
using namespace sessalink::providers::copilot;

namespace {

std::string event(std::size_t n, std::string_view type, const std::string& data) {
    return fmt::format(R"({{"type":"{}","data":{},"id":"e{}","timestamp":"2026-12-01T10:{:02}:{:02}.000Z","parentId":null}})"
                       "\n",
                       type, data, n, n / 60 % 60, n % 60);
}

std::string filler(std::size_t n, std::size_t length) {
    std::string text;
    while (text.size() < length) text += fmt::format("word{} ", (n * 7919 + text.size()) % 1000);
    return text;
}

// About `bytes` of a session's events: a start, then turns of a prompt, a tool call, its result and an answer.
void write_session(const fs::path& file, const fs::path& cwd, std::uint64_t bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::uint64_t written = 0;
    auto put = [&](const std::string& line) {
        out << line;
        written += line.size();
    };
    put(event(0, "session.start",
              fmt::format(R"({{"sessionId":"bench","version":1,"producer":"copilot-agent","copilotVersion":"1.0.102",)"
                          R"("startTime":"2026-12-01T10:00:00.000Z","context":{{"cwd":"{}"}}}})",
                          cwd.string())));
    for (std::size_t n = 1; written < bytes; n += 4) {
        put(event(n, "user.message", fmt::format(R"({{"content":"{}"}})", filler(n, 300))));
        put(event(n + 1, "tool.execution_start",
                  fmt::format(R"({{"toolCallId":"c{}","toolName":"view","arguments":{{"path":"{}/src/f{}.ts"}}}})", n,
                              cwd.string(), n)));
        put(event(n + 2, "tool.execution_complete",
                  fmt::format(R"({{"toolCallId":"c{}","result":{{"content":"{}"}}}})", n, filler(n, 6000))));
        put(event(n + 3, "assistant.message", fmt::format(R"({{"content":"{}"}})", filler(n, 1500))));
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <scratch folder> <session MB> [rounds]\n", argv[0]);
        return 2;
    }
    const fs::path home = fs::absolute(argv[1]);
    const double megabytes = std::atof(argv[2]);
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 10;
    ::setenv("HOME", home.c_str(), 1);
    const fs::path cwd = home / "work" / "demo";
    const fs::path file = home / ".copilot" / "session-state" / "bench" / "events.jsonl";
    fs::create_directories(cwd);
    fs::create_directories(file.parent_path());
    write_session(file, cwd, static_cast<std::uint64_t>(megabytes * 1e6));

    std::size_t next = 1'000'000;
    auto append_event = [&] {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << event(next, "assistant.message", fmt::format(R"({{"content":"{}"}})", filler(next, 800)));
        ++next;
    };
    auto timed = [](auto convert) {
        const auto start = std::chrono::steady_clock::now();
        if (auto done = convert(); !done) {
            std::fprintf(stderr, "%s\n", done.error().c_str());
            std::exit(1);
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    auto convert_whole = [&]() -> Status {
        auto session = parse_copilot_session(file, "bench", [](std::string) {});
        if (!session) return fail(session.error());
        auto path = canonical_cache_path(provider_id::github_copilot, session->project_path, "bench");
        if (!path) return fail(path.error());
        return platform::write_file_atomically(*path, session->content);
    };
    std::optional<CopilotGrowth> growth;
    auto convert_growing = [&]() -> Status {
        auto copy = write_canonical_copy(file, "bench", growth, [](std::string) {});
        if (!copy) return fail(copy.error());
        return {};
    };

    std::vector<double> whole, growing;
    for (int round = 0; round < rounds; ++round) {
        append_event();
        whole.push_back(timed(convert_whole));
    }
    const double first = timed(convert_growing);  // whole, and leaves the copy to grow
    for (int round = 0; round < rounds; ++round) {
        append_event();
        growing.push_back(timed(convert_growing));
    }
    fmt::print("{:.0f} MB session, one appended event: converted whole {:.1f} ms median ({:.1f} max), "
               "growing {:.2f} ms median ({:.2f} max) after a first whole conversion of {:.1f} ms, {} rounds\n",
               static_cast<double>(fs::file_size(file)) / 1e6, median(whole),
               *std::max_element(whole.begin(), whole.end()), median(growing),
               *std::max_element(growing.begin(), growing.end()), first, rounds);
    return 0;
}
