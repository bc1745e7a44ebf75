#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/historical_scan.h"
#include "database/connection.h"
#include "database/raw_sql.h"
#include "settings/provider_config.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::commands {
namespace {
namespace fs = std::filesystem;

using Copies = std::map<fs::path, std::string>;

// Claude Code sessions of two projects, long enough that a scan of them takes a while.
void write_sessions(const fs::path& home, int lines_per_session) {
    for (int i = 0; i < 40; ++i) {
        const std::string project = i % 2 ? "alpha" : "beta";
        const fs::path cwd = home / "src" / project;
        fs::create_directories(cwd);
        std::string text;
        for (int n = 0; n < lines_per_session; ++n) {
            text += fmt::format(
                R"({{"type":"{}","uuid":"u{}-{}","timestamp":"2025-02-01T10:{:02}:{:02}Z","sessionId":"s{}",)"
                R"("cwd":"{}","message":{{"role":"user","content":"{}"}}}})"
                "\n",
                n % 2 ? "assistant" : "user", i, n, n / 60 % 60, n % 60, i, cwd.string(), std::string(400, static_cast<char>('a' + n % 26)));
        }
        write_text_file(home / ".claude" / "projects" / project / fmt::format("s{}.jsonl", i), text);
    }
}

// Runs a scan in a child process; gives its id. The child ends with 0 when the scan completed.
pid_t start_scan() {
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (!database::init_database()) ::_exit(2);
    ::_exit(run_historical_scan(nullptr, "claude-code") ? 0 : 3);
}

bool scan_completes() {
    const pid_t child = start_scan();
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Copies copies_in(const fs::path& data) {
    Copies copies;
    for (const auto& entry : fs::recursive_directory_iterator(data / "sessions" / "claude-code")) {
        if (entry.path().extension() == ".jsonl") copies[entry.path()] = read_text_file(entry.path());
    }
    return copies;
}

// SESSALINK_TEST_SEED repeats a run; without it every run kills at other points.
std::mt19937::result_type kill_seed() {
    if (const char* given = std::getenv("SESSALINK_TEST_SEED")) return std::strtoul(given, nullptr, 10);
    return std::random_device{}();
}

std::string integrity() {
    if (!database::init_database()) return "cannot open";
    auto rows = database::run_sql("PRAGMA integrity_check", {});
    std::string result = rows ? rows->at(0)["integrity_check"].get<std::string>() : rows.error();
    database::close_database();
    return result;
}

TEST(HistoricalScanCrash, AScanKilledAtAnyPointLeavesEachCopyOldOrNewAndTheNextScanCompletes) {
    TempHome home;
    ProviderConfig config;
    config.enabled = true;
    config.homeDirectory = "~/.claude";
    ASSERT_TRUE(save_provider_config("claude-code", config));
    write_sessions(home.path(), 100);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(scan_completes());
    const auto scan_time = std::chrono::steady_clock::now() - started;
    const Copies old_copies = copies_in(home.data_dir());
    ASSERT_EQ(old_copies.size(), 40u);

    write_sessions(home.path(), 140);  // every session grows, so every copy changes
    const auto seed = kill_seed();
    std::cout << "SESSALINK_TEST_SEED=" << seed << std::endl;
    SCOPED_TRACE(fmt::format("SESSALINK_TEST_SEED={}", seed));
    std::mt19937 random(seed);
    std::vector<Copies> after_kills;
    for (int round = 0; round < 4; ++round) {
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(scan_time) *
                           std::uniform_real_distribution<double>(0.05, 1.0)(random);
        const pid_t child = start_scan();
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(integrity(), "ok") << "killed after " << delay.count() << " µs";
        after_kills.push_back(copies_in(home.data_dir()));
    }

    ASSERT_TRUE(scan_completes());
    EXPECT_EQ(integrity(), "ok");
    const Copies new_copies = copies_in(home.data_dir());
    ASSERT_EQ(new_copies.size(), 40u);
    for (const auto& [path, text] : new_copies) {
        ASSERT_NE(text, old_copies.at(path));
        std::size_t lines = 0;
        for (const nlohmann::json& line : json_lines(path)) lines += line.is_object();
        EXPECT_EQ(lines, 140u) << path;
    }
    for (const Copies& copies : after_kills) {
        for (const auto& [path, text] : copies) {
            EXPECT_TRUE(text == old_copies.at(path) || text == new_copies.at(path)) << path << " is torn";
        }
    }
    ASSERT_TRUE(database::init_database());
    EXPECT_EQ(database::run_sql("SELECT COUNT(*) AS n FROM agent_sessions", {})->at(0)["n"], 40);
    database::close_database();
}

}  // namespace
}  // namespace sessalink::commands
