/*
 * Checks that writes reported as committed survive a SIGKILL. A forked child saves a session, a
 * rating and a project in a loop and sends each id through a pipe after all three writes
 * succeeded. The parent collects 40 ids, kills the child, reopens the database and looks for every
 * collected id in the three tables.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/connection.h"
#include "database/ratings.h"
#include "database/raw_sql.h"
#include "database/sessions.h"
#include "support/temp_home.h"

namespace sessalink::database {
namespace {

// The parameter is used twice, as the id and as the end of cwd, so s7 gets the distinct folder
// /page/s7.
constexpr std::string_view kPageInsert =
    "INSERT INTO projects (id, name, cwd, type, created_at, updated_at) VALUES (?1, 'p', '/page/' || ?1, 'git', 1, 1)";

// Saves and rates sessions, and inserts a project from the page for each, until killed, reporting
// each session id whose three writes committed on `out`.
[[noreturn]] void save_forever(const std::filesystem::path& folder, int out) {
    // _exit skips the exit handlers and buffered output copied from the parent. The differing
    // codes tell which step failed.
    if (!init_database()) _exit(2);
    for (int i = 0;; ++i) {
        const std::string id = fmt::format("s{}", i);
        const auto file = folder / (id + ".jsonl");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is saved.
        std::ofstream(file) << R"({"timestamp":"2024-05-01T10:00:00Z"})"
                            << "\n"
                            << R"({"timestamp":"2024-05-01T10:01:00Z"})";
        if (!save_session("codex", "p", id, file, 10, false)) _exit(3);
        if (!save_quick_rating(id, "good")) _exit(5);
        if (!run_sql(kPageInsert, {id})) _exit(6);
        const std::string line = id + "\n";
        if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
    }
}

TEST(CrashSafety, KillingTheProcessMidBurstLosesNoCommittedSession) {
    TempHome home;
    const auto folder = home.path() / "transcripts";
    std::filesystem::create_directories(folder);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // The parent opens the database only after the child is dead, because an SQLite connection
    // must not be carried across a fork.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        save_forever(folder, pipe_fds[1]);
    }
    // With this copy left open, read would block forever after an early death of the child instead
    // of returning 0.
    close(pipe_fds[1]);

    std::set<std::string> committed;
    std::string pending;
    char buffer[256];
    while (committed.size() < 40) {
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0) << "the saving process ended early";
        pending.append(buffer, static_cast<size_t>(n));
        // A read can end inside a line: from "s0\ns1\ns" the loop takes s0 and s1 and keeps "s"
        // for the next read.
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            committed.insert(pending.substr(0, end));
        }
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipe_fds[0]);
    // Confirms that the signal ended the child, not one of its own error exits.
    ASSERT_TRUE(WIFSIGNALED(status));

    ASSERT_TRUE(init_database());
    auto integrity = run_sql("PRAGMA integrity_check", {});
    ASSERT_TRUE(integrity);
    EXPECT_EQ(integrity->at(0)["integrity_check"], "ok");
    const auto stored = [](std::string_view sql) {
        auto rows = run_sql(sql, {});
        EXPECT_TRUE(rows) << rows.error();
        std::set<std::string> ids;
        for (const auto& row : rows.value_or(std::vector<nlohmann::json>{})) ids.insert(row["id"].get<std::string>());
        return ids;
    };
    const auto sessions = stored("SELECT session_id AS id FROM agent_sessions");
    const auto ratings = stored("SELECT session_id AS id FROM session_assessments WHERE rating = 'good'");
    const auto page_rows = stored("SELECT id FROM projects");
    // The check goes one way only. The child may have committed more rows than the parent had read
    // about.
    for (const auto& id : committed) {
        EXPECT_TRUE(sessions.contains(id)) << id;
        EXPECT_TRUE(ratings.contains(id)) << id;
        EXPECT_TRUE(page_rows.contains(id)) << id;
    }
    close_database();
}

}  // namespace
}  // namespace sessalink::database
