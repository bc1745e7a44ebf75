/*
 * Kills historical scans at random moments and checks that no canonical copy is left torn and that
 * the database stays sound. For each provider it writes sessions, lets one scan finish, makes the
 * sessions grow, then starts and kills several scans before letting a last one complete. Scans run
 * in forked children, so that SIGKILL ends them without any cleanup while the test lives on to
 * inspect the files. A copy is judged by its number of lines, which differs between the old and
 * the grown sessions. The parent closes its database after each look, so that no open connection
 * is carried into the next fork.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
#include "database/sqlite.h"
#include "platform/digest.h"
#include "providers/cursor/cursor_store.h"
#include "settings/provider_config.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Shared by the writers and the checks: a completed scan must leave this many copies and this many
// database rows.
constexpr int kSessions = 40;

// Per canonical copy: its number of lines when every line is a whole JSON object, else -1.
using Copies = std::map<fs::path, long>;

// Odd sessions go to `alpha` and even ones to `beta`, twenty each.
std::string project_of(int session) { return session % 2 ? "alpha" : "beta"; }

// The working folder of a session, created so that its project resolves.
std::string working_folder(const fs::path& home, int session) {
    const fs::path cwd = home / "src" / project_of(session);
    fs::create_directories(cwd);
    return cwd.string();
}

std::string filler(int line) { return std::string(400, static_cast<char>('a' + line % 26)); }

std::string timestamp(int line) { return fmt::format("2025-02-01T10:{:02}:{:02}.000Z", line / 60 % 60, line % 60); }

std::string role(int line) { return line % 2 ? "assistant" : "user"; }

// Each writer gives every one of kSessions sessions of two projects `lines` messages, long enough
// that a scan of them takes a while.

void write_claude_sessions(const fs::path& home, int lines) {
    for (int i = 0; i < kSessions; ++i) {
        const std::string cwd = working_folder(home, i);
        std::string text;
        for (int n = 0; n < lines; ++n) {
            text += json{{"type", role(n)},
                         {"uuid", fmt::format("u{}-{}", i, n)},
                         {"timestamp", timestamp(n)},
                         {"sessionId", fmt::format("s{}", i)},
                         {"cwd", cwd},
                         {"message", {{"role", "user"}, {"content", filler(n)}}}}
                        .dump() +
                    "\n";
        }
        // The file is named after the `sessionId` in its records. The second call writes to the
        // same path, so a session grows instead of gaining a sibling.
        write_text_file(home / ".claude" / "projects" / project_of(i) / fmt::format("s{}.jsonl", i), text);
    }
}

void write_codex_sessions(const fs::path& home, int lines) {
    for (int i = 0; i < kSessions; ++i) {
        // Padding the number to twelve digits completes the shape of a UUID: session 7 ends in
        // `000000000007`.
        const std::string id = fmt::format("0199a000-0000-7000-8000-{:012}", i);
        std::string text = json{{"timestamp", timestamp(0)},
                                {"type", "session_meta"},
                                {"payload",
                                 {{"id", id},
                                  {"timestamp", timestamp(0)},
                                  {"cwd", working_folder(home, i)},
                                  {"originator", "codex_cli_rs"},
                                  {"cli_version", "0.177.3"}}}}
                               .dump() +
                           "\n";
        for (int n = 1; n < lines; ++n) {
            // The type of the content follows the role: `input_text` for the user, `output_text`
            // for the assistant.
            const bool user = n % 2;
            text +=
                json{{"timestamp", timestamp(n)},
                     {"type", "response_item"},
                     {"payload",
                      {{"type", "message"},
                       {"role", user ? "user" : "assistant"},
                       {"content", json::array({{{"type", user ? "input_text" : "output_text"}, {"text", filler(n)}}})}}}}
                    .dump() +
                "\n";
        }
        // The dated folders and the file name agree with the day and hour that `timestamp` gives.
        write_text_file(home / ".codex" / "sessions" / "2025" / "02" / "01" /
                            fmt::format("rollout-2025-02-01T10-00-00-{}.jsonl", id),
                        text);
    }
}

// The first message reads a file of the project, through which the chat finds its folder.
void write_gemini_sessions(const fs::path& home, int lines) {
    for (int i = 0; i < kSessions; ++i) {
        const std::string cwd = working_folder(home, i);
        // The digest names the chat's folder and is repeated as `projectHash`. It cannot be turned
        // back into a path, which is why the file read below has to carry the folder in clear.
        const std::string hash = platform::sha256_hex(cwd);
        const json response{{"functionResponse", {{"response", {{"output", "alpha"}}}}}};
        const json read{{"id", fmt::format("read-{}", i)},
                        {"name", "read_file"},
                        {"args", {{"file_path", cwd + "/notes.txt"}}},
                        {"result", json::array({response})},
                        {"status", "success"}};
        json messages = json::array();
        messages.push_back({{"id", fmt::format("m{}-0", i)},
                            {"timestamp", timestamp(0)},
                            {"type", "gemini"},
                            {"content", ""},
                            {"toolCalls", json::array({read})}});
        // Message 0 is the file read above, so counting starts at 1 here too.
        for (int n = 1; n < lines; ++n) {
            messages.push_back({{"id", fmt::format("m{}-{}", i, n)},
                                {"timestamp", timestamp(n)},
                                {"type", n % 2 ? "user" : "gemini"},
                                {"content", filler(n)}});
        }
        // `lastUpdated` uses `lines`, one second past the last message, whose number is `lines -
        // 1`.
        const json chat{{"sessionId", fmt::format("s{}", i)},
                        {"projectHash", hash},
                        {"startTime", timestamp(0)},
                        {"lastUpdated", timestamp(lines)},
                        {"messages", messages}};
        write_text_file(home / ".gemini" / "tmp" / hash / "chats" / fmt::format("session-s{}.json", i), chat.dump(2));
    }
}

void write_opencode_sessions(const fs::path& home, int lines) {
    const fs::path storage = home / ".local" / "share" / "opencode" / "storage";
    for (int i = 0; i < kSessions; ++i) {
        const std::string project = project_of(i);
        const std::string session = fmt::format("ses_{}", i);
        // Written again for each session of the project, with the same content each time.
        write_text_file(storage / "project" / (project + ".json"),
                        json{{"id", project}, {"worktree", working_folder(home, i)}, {"time", {{"created", 1}}}}.dump(2));
        write_text_file(storage / "session" / project / (session + ".json"),
                        json{{"id", session}, {"projectID", project}, {"time", {{"created", 1}}}}.dump(2));
        for (int n = 0; n < lines; ++n) {
            // Four digits make the order of names equal the order of messages: `msg_0_0002` sorts
            // before `msg_0_0010`.
            const std::string message = fmt::format("msg_{}_{:04}", i, n);
            // Times are Unix milliseconds here. The base is 10:00:00 UTC on 2025-02-01, the same
            // start as `timestamp(0)`, and each message adds a second.
            write_text_file(storage / "message" / session / (message + ".json"),
                            json{{"id", message},
                                 {"sessionID", session},
                                 {"role", role(n)},
                                 {"time", {{"created", 1738404000000 + n * 1000}}}}
                                .dump(2));
            // The message file holds no text; that is in this part, tied to it by `messageID` and
            // by the folder's name. At 40 lines, 40 sessions make 3200 message and part files.
            write_text_file(storage / "part" / message / ("prt_" + message + ".json"), json{{"id", "prt_" + message},
                                                                                            {"sessionID", session},
                                                                                            {"messageID", message},
                                                                                            {"type", "text"},
                                                                                            {"text", filler(n)}}
                                                                                           .dump(2));
        }
    }
}

void write_copilot_sessions(const fs::path& home, int lines) {
    for (int i = 0; i < kSessions; ++i) {
        const std::string session = fmt::format("c0ffee00-0000-4000-8000-{:012}", i);
        // The first event has no parent. Each later one names the event before it, so the session
        // forms a single chain: `e0-1` points to `e0-0`.
        std::string text = json{{"type", "session.start"},
                                {"data",
                                 {{"sessionId", session},
                                  {"version", 1},
                                  {"producer", "copilot-agent"},
                                  {"copilotVersion", "1.0.102"},
                                  {"startTime", timestamp(0)},
                                  {"context", {{"cwd", working_folder(home, i)}}}}},
                                {"id", fmt::format("e{}-0", i)},
                                {"timestamp", timestamp(0)},
                                {"parentId", nullptr}}
                               .dump() +
                           "\n";
        for (int n = 1; n < lines; ++n) {
            const bool user = n % 2;
            text += json{{"type", user ? "user.message" : "assistant.message"},
                         {"data", {{"messageId", fmt::format("m{}-{}", i, n)}, {"content", filler(n)}}},
                         {"id", fmt::format("e{}-{}", i, n)},
                         {"timestamp", timestamp(n)},
                         {"parentId", fmt::format("e{}-{}", i, n - 1)}}
                        .dump() +
                    "\n";
        }
        write_text_file(home / ".copilot" / "session-state" / session / "events.jsonl", text);
    }
}

// Written here rather than by the tests' store script: eighty interpreter starts would outlast the
// scans. Each store is written anew, as a chat that grew.
void write_chat_store(const fs::path& path, const json& metadata, int lines) {
    fs::create_directories(path.parent_path());
    // The tables are created without `IF NOT EXISTS`, so a store left from the first round would
    // make the script fail.
    fs::remove(path);
    auto store = database::Connection::open(path);
    // The ASSERT macros need a function returning void and leave just that function: after a
    // failure here the caller carries on and the test is marked as failed.
    ASSERT_TRUE(store) << store.error();
    // Giving up the journal and the syncs makes writing fast. No crash protection is needed,
    // because the test's own process writes the store and only the scanning child is killed.
    ASSERT_TRUE(store->execute_script("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
                                      "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
                                      "CREATE TABLE blobs (id TEXT PRIMARY KEY, data BLOB);"));
    auto meta = store->prepare("INSERT INTO meta (key, value) VALUES ('0', ?)");
    ASSERT_TRUE(meta) << meta.error();
    // The metadata is stored as the hex digits of its JSON text, unlike the messages below, which
    // are stored as the JSON bytes themselves.
    meta->bind(1, providers::cursor::testing::hex(metadata.dump()));
    ASSERT_TRUE(meta->run());
    for (int n = 0; n < lines; ++n) {
        auto blob = store->prepare("INSERT INTO blobs (id, data) VALUES (?, ?)");
        ASSERT_TRUE(blob) << blob.error();
        blob->bind(1, fmt::format("b{}", n));
        blob->bind_blob(2, json{{"id", fmt::format("m{}", n)}, {"role", role(n)}, {"content", filler(n)}}.dump());
        ASSERT_TRUE(blob->run());
    }
}

void write_cursor_sessions(const fs::path& home, int lines) {
    namespace store = providers::cursor::testing;
    for (int i = 0; i < kSessions; ++i) {
        const std::string cwd = working_folder(home, i);
        store::make_project_entry(home / ".cursor", cwd);
        write_chat_store(store::chat_store(home / ".cursor", cwd, fmt::format("chat-{}", i)),
                         store::chat_metadata(project_of(i), 1738404000000), lines);
    }
}

// One row for each provider under test. `home_directory` must name, from the home, the same folder
// that `write_sessions` fills, otherwise the scan finds nothing.
struct ProviderCase {
    std::string_view id;
    std::string_view home_directory;
    void (*write_sessions)(const fs::path& home, int lines);
    int lines;  // of each session at the first scan; the sessions grow by two fifths for the next
};

// OpenCode keeps two files a line, so fewer lines make a scan as long as the others.
const ProviderCase kProviders[] = {
    {"claude-code", "~/.claude", write_claude_sessions, 100},
    {"codex", "~/.codex", write_codex_sessions, 100},
    {"gemini-code", "~/.gemini", write_gemini_sessions, 100},
    {"opencode", "~/.local/share/opencode", write_opencode_sessions, 40},
    {"github-copilot", "~/.copilot", write_copilot_sessions, 100},
    {"cursor", "~/.cursor", write_cursor_sessions, 100},
};

// Runs a scan in a child process; gives its id. The child ends with 0 when the scan completed.
pid_t start_scan(std::string_view provider) {
    // The parent gets the child's id, or -1 when the fork failed, so callers must check for a
    // positive value before they wait or kill.
    const pid_t child = ::fork();
    if (child != 0) return child;
    // `_exit` ends the child without running exit handlers or flushing the output buffers copied
    // from the parent, which would print the test's output twice. Code 2 means the database did
    // not open, and 3 that the scan failed.
    if (!database::init_database()) ::_exit(2);
    ::_exit(run_historical_scan(nullptr, provider) ? 0 : 3);
}

bool scan_completes(std::string_view provider) {
    const pid_t child = start_scan(provider);
    int status = 0;
    // The id is tested first because `waitpid` takes -1 to mean any child. A child ended by a
    // signal fails `WIFEXITED` and counts as not completed.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Blank lines are not counted, and a last line without a feed is: `{}`, a blank line and `{}` give
// 2. A copy cut in the middle of a record gives -1; one cut between records gives a smaller count,
// which the comparison with the old and new counts catches.
long whole_lines(const std::string& text) {
    long lines = 0;
    for (std::size_t start = 0; start < text.size();) {
        // Without a further feed `find` gives `npos`, and the minimum turns that into the end of
        // the text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) {
            // With exceptions turned off, a parse failure gives a discarded value, which is not an
            // object, so broken JSON and other JSON values both end here.
            if (!json::parse(text.substr(start, end - start), nullptr, false).is_object()) return -1;
            ++lines;
        }
        start = end + 1;
    }
    return lines;
}

Copies copies_in(const fs::path& data, std::string_view provider) {
    Copies copies;
    const fs::path folder = data / "sessions" / std::string(provider);
    // The folder iterator would throw on a missing folder; no folder simply means no copies.
    if (!fs::exists(folder)) return copies;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Files with another extension are passed over, so a leftover under another ending is not
        // judged as a copy.
        if (entry.path().extension() == ".jsonl") copies[entry.path()] = whole_lines(read_text_file(entry.path()));
    }
    return copies;
}

// SESSALINK_TEST_SEED repeats a run; without it every run kills at other points.
std::mt19937::result_type kill_seed() {
    // Text that does not start with a number is read as seed 0.
    if (const char* given = std::getenv("SESSALINK_TEST_SEED")) return std::strtoul(given, nullptr, 10);
    return std::random_device{}();
}

// Gives `ok` or the reason as text, so a failed comparison prints what went wrong. Opening the
// database after a kill also lets SQLite undo a transaction the child left unfinished.
std::string integrity() {
    if (!database::init_database()) return "cannot open";
    auto rows = database::run_sql("PRAGMA integrity_check", {});
    std::string result = rows ? rows->at(0)["integrity_check"].get<std::string>() : rows.error();
    // Reached after a failed query as well. An SQLite connection must not be carried across a
    // fork, and the test forks again after this call.
    database::close_database();
    return result;
}

class HistoricalScanCrash : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(HistoricalScanCrash, AScanKilledAtAnyPointLeavesEachCopyOldOrNewAndTheNextScanCompletes) {
    const ProviderCase& provider = GetParam();
    TempHome home;
    ProviderConfig config;
    config.enabled = true;
    // The tilde has to resolve to the temporary home, as that is where the sessions are written.
    config.homeDirectory = std::string(provider.home_directory);
    ASSERT_TRUE(save_provider_config(provider.id, config));
    provider.write_sessions(home.path(), provider.lines);
    // This first, undisturbed scan sets the scale for the kill delays, including the time to fork
    // and to open the database.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(scan_completes(provider.id));
    const auto scan_time = std::chrono::steady_clock::now() - started;
    const Copies old_copies = copies_in(home.data_dir(), provider.id);
    ASSERT_EQ(old_copies.size(), static_cast<std::size_t>(kSessions));

    // Multiplying first matters in whole numbers: 100 * 7 / 5 is 140 and 40 gives 56, while 7 / 5
    // on its own would be 1 and nothing would grow.
    provider.write_sessions(home.path(), provider.lines * 7 / 5);  // every copy changes
    const auto seed = kill_seed();
    // Printed and flushed at once, so the seed is known even if the run dies before it reports a
    // failure.
    std::cout << "SESSALINK_TEST_SEED=" << seed << std::endl;
    SCOPED_TRACE(fmt::format("SESSALINK_TEST_SEED={}", seed));
    std::mt19937 random(seed);
    // Kept until the end, because the new line counts are not known before a scan of the grown
    // sessions has completed.
    std::vector<Copies> after_kills;
    // The rounds build on each other: each scan starts from whatever the killed one before it left
    // behind.
    for (int round = 0; round < 4; ++round) {
        // Between 5% and 100% of the first scan's time, so 0.1 to 2 seconds if that took 2. The
        // factor makes the delay a fractional number of microseconds.
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(scan_time) *
                           std::uniform_real_distribution<double>(0.05, 1.0)(random);
        const pid_t child = start_scan(provider.id);
        // This must stop the test before the kill below: `kill` with -1 would signal every process
        // the user is allowed to signal.
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that its files and locks are at rest before
        // they are inspected. A child that had already finished is collected here too, and its
        // exit status does not matter.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(integrity(), "ok") << "killed after " << delay.count() << " µs";
        after_kills.push_back(copies_in(home.data_dir(), provider.id));
    }

    // This scan must cope with everything the killed ones left and still bring all the sessions up
    // to date.
    ASSERT_TRUE(scan_completes(provider.id));
    EXPECT_EQ(integrity(), "ok");
    const Copies new_copies = copies_in(home.data_dir(), provider.id);
    ASSERT_EQ(new_copies.size(), static_cast<std::size_t>(kSessions));
    for (const auto& [path, lines] : new_copies) {
        // With equal sizes, finding each new path among the old ones shows that both scans wrote
        // the same set of copies.
        ASSERT_TRUE(old_copies.contains(path)) << path;
        EXPECT_GT(lines, old_copies.at(path)) << path;
    }
    for (const Copies& copies : after_kills) {
        for (const auto& [path, lines] : copies) {
            // Each copy is judged alone, so a killed scan may leave some old and some new. A path
            // unknown to the first scan makes `at` throw, which also fails the test.
            EXPECT_TRUE(lines == old_copies.at(path) || lines == new_copies.at(path)) << path << " is torn";
        }
    }
    ASSERT_TRUE(database::init_database());
    // Six scans, four of them killed, must still leave one row per session: scanning again may not
    // add a second.
    EXPECT_EQ(database::run_sql("SELECT COUNT(*) AS n FROM agent_sessions", {})->at(0)["n"], kSessions);
    database::close_database();
}

INSTANTIATE_TEST_SUITE_P(EveryProvider, HistoricalScanCrash, ::testing::ValuesIn(kProviders),
                         [](const ::testing::TestParamInfo<ProviderCase>& instance) {
                             // GoogleTest allows just letters, digits and underscores in these
                             // names, so `claude-code` becomes `claude_code`.
                             std::string name(instance.param.id);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace sessalink::commands
