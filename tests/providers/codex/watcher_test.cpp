/*
 * Checks the Codex watcher against rollouts that grow while it runs. A test starts it through the
 * command router, through start-up or directly with short intervals, appends lines to files in a
 * dated folder, and looks for the effects in the copies, the log, the events or the database.
 * Capture runs on another thread, so its effects are awaited with wait_for, and what must not
 * happen is checked after a related effect has been seen. Settings must be saved and the sessions
 * folder must exist before a start. One test calls the session id lookup on plain files, without a
 * watcher.
 */
#include "providers/codex/watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>

#include <fmt/format.h>
#include <asio/thread_pool.hpp>

#include "app/setup.h"
#include "commands/router.h"
#include "events/handlers.h"
#include "logs/log_entry.h"
#include "logs/logging.h"
#include "providers/codex/line.h"
#include "settings/provider_config.h"
#include "support/live_app_test.h"
#include "support/text_files.h"
#include "support/thread_reads.h"
#include "support/wait_for.h"
#include "watchers/watcher_registry.h"
#include "watchers/watcher_startup.h"

namespace sessalink::providers::codex {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using sessalink::testing::wait_for;

// Oldest first: each entry goes in front, which reverses the order of read_provider_logs. The
// check that "Stopping" comes before "stopped" relies on this.
std::vector<std::string> codex_log_messages() {
    std::vector<std::string> messages;
    if (auto entries = read_provider_logs("codex")) {
        for (const LogEntry& entry : *entries) messages.insert(messages.begin(), entry.message);
    }
    return messages;
}

bool logged(std::string_view message) {
    const auto log = codex_log_messages();
    return std::find(log.begin(), log.end(), message) != log.end();
}

bool logged(std::string_view level, std::string_view message) {
    auto entries = read_provider_logs("codex");
    return entries && std::any_of(entries->begin(), entries->end(), [&](const LogEntry& entry) {
               return entry.level == level && entry.message == message;
           });
}

constexpr std::string_view kId = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// Each test begins with a saved, enabled configuration and an empty day folder, whose creation
// also makes the sessions folder that a start requires. home_ comes from the base class, which is
// constructed first, so the paths below can be initialised from it.
class CodexWatcherTest : public sessalink::testing::LiveAppTest {
protected:
    void SetUp() override {
        LiveAppTest::SetUp();
        // The package is called "watched" while its folder is "work", so copy_of points to the
        // right place only if the name is taken from package.json.
        write_text_file(project_ / "package.json", R"({"name": "watched"})");
        fs::create_directories(day_);
        save_config(true, "~/.codex");
    }

    void save_config(bool enabled, std::string home) {
        ProviderConfig config;
        config.enabled = enabled;
        config.homeDirectory = std::move(home);
        // ASSERT leaves just this helper when the save fails; the failure is recorded and the
        // calling test runs on.
        ASSERT_TRUE(save_provider_config("codex", config));
    }

    // Starts the watcher without the router, at 50 ms intervals to keep the tests short, and hands
    // the runtime to the caller, who passes it on for the status and the stop.
    Result<WatcherRuntime> start_fast() {
        return start_codex_monitoring_with(
            state_->upload_queue, bus_,
            {.receive_timeout = std::chrono::milliseconds(50), .poll_interval = std::chrono::milliseconds(50)});
    }

    std::string meta_line(std::string_view id = kId) const {
        return R"({"timestamp":"2025-04-01T08:00:00.000Z","type":"session_meta","payload":{"id":")" + std::string(id) +
               R"(","timestamp":"p","cwd":")" + project_.string() + R"(","originator":"cli"}})" + "\n";
    }
    static std::string message_line(std::string_view text) {
        return R"({"timestamp":"2025-04-01T08:00:01.000Z","type":"response_item","payload":{"type":"message","role":"user","content":")" +
               std::string(text) + R"("}})" + "\n";
    }

    // The stream is closed on return, so the text has been handed to the file before the test's
    // next step. A file that does not exist is created.
    static void append(const fs::path& file, const std::string& text) {
        std::ofstream out(file, std::ios::app);
        out << text;
    }

    fs::path copy_of(std::string_view id) const {
        return home_.data_dir() / "sessions" / "codex" / "watched" / (std::string(id) + ".jsonl");
    }

    fs::path project_ = home_.path() / "work";
    fs::path sessions_ = home_.path() / ".codex" / "sessions";
    fs::path day_ = sessions_ / "2025" / "04" / "01";
    fs::path rollout_ = day_ / ("rollout-2025-04-01T08-00-00-" + std::string(kId) + ".jsonl");
};

// The one test at the real poll interval.
TEST_F(CodexWatcherTest, StartedThroughTheRouterItCapturesAnAppendedLineWithinAPoll) {
    append(rollout_, meta_line());
    ASSERT_TRUE(call("start_codex_watcher", {{"projects", json::array()}}));
    EXPECT_EQ((*call("get_codex_watcher_status"))["is_running"], true);
    // The start has taken the file's state as it was; the next poll compares with that.
    append(rollout_, message_line("hello"));

    EXPECT_TRUE(wait_for([&] { return read_text_file(copy_of(kId)).find("hello") != std::string::npos; }));
    EXPECT_TRUE(wait_for([&] { return sql("SELECT session_id FROM agent_sessions").size() == 1; }));
    EXPECT_TRUE(wait_for([&] { return !handle_->names().empty(); }));
    EXPECT_THAT(handle_->names(), ::testing::Contains("session-updated"));
    EXPECT_TRUE(logged(fmt::format("🆕 New Codex session detected: {}", kId)));

    const CommandValue status = *call("get_codex_watcher_status");
    EXPECT_EQ(status.dump(), R"({"is_running":true,"pending_uploads":0,"processing_uploads":0,"failed_uploads":0})");
    ASSERT_TRUE(call("stop_codex_watcher"));
    EXPECT_TRUE(wait_for([&] { return logged("🛑 Codex file monitoring stopped"); }));
    const auto log = codex_log_messages();
    // A missing "Stopping" message would give end(), which is not before anything, so this checks
    // its presence too. The wait above has made sure of the other message.
    EXPECT_LT(std::find(log.begin(), log.end(), "🛑 Stopping Codex file monitoring"),
              std::find(log.begin(), log.end(), "🛑 Codex file monitoring stopped"));
    EXPECT_EQ((*call("get_codex_watcher_status"))["is_running"], false);
    EXPECT_TRUE(call("stop_codex_watcher"));
}

// The history is read by the first poll on the notifier's thread, so the start (and the start-up
// waiting on it) does not grow with it; a line appended before that poll is still captured.
TEST_F(CodexWatcherTest, TheStartReadsNoRolloutAndALineAppendedBeforeTheFirstPollIsCaptured) {
    constexpr std::string_view other = "0199a1b2-c3d4-7e5f-8a9b-000000000001";
    const fs::path long_rollout = day_ / ("rollout-2025-04-01T07-00-00-" + std::string(other) + ".jsonl");
    // 8 MiB of text against a bound of 1 MiB below: reading this file during the start would far
    // exceed the bound. The counter covers the calling thread, so what the poll reads on its own
    // thread does not count.
    append(long_rollout, meta_line(other) + message_line(std::string(8 << 20, 'x')));
    append(rollout_, meta_line());

    const std::uint64_t before = sessalink::testing::bytes_read_by_this_thread();
    auto watcher = start_fast();
    ASSERT_TRUE(watcher) << watcher.error();
    EXPECT_LT(sessalink::testing::bytes_read_by_this_thread() - before, 1u << 20);
    append(rollout_, message_line("hello"));

    EXPECT_TRUE(wait_for([&] { return read_text_file(copy_of(kId)).find("hello") != std::string::npos; }));
    stop_codex_monitoring(*watcher);
}

TEST_F(CodexWatcherTest, StartRefusesWhatItCannotWatch) {
    struct Case {
        bool enabled;
        std::string home;
        std::string error;
    };
    fs::create_directories(home_.path() / "bare");
    // The first case has a usable home, so the setting alone refuses it. The third expects an
    // absolute path although the setting says ~/bare: the tilde stands for the test's home.
    const std::vector<Case> cases = {
        {false, "~/.codex", "Failed to create Codex watcher: Codex provider is not enabled"},
        {true, "",
         "Cannot start watcher: directory '' does not exist. Please install Codex or configure a valid directory."},
        {true, "~/bare",
         "Failed to create Codex watcher: Codex sessions directory does not exist: " +
             (home_.path() / "bare" / "sessions").string()},
    };
    for (const Case& c : cases) {
        save_config(c.enabled, c.home);
        auto started = call("start_codex_watcher", {{"projects", json::array({"x"})}});
        ASSERT_FALSE(started) << c.home;
        EXPECT_EQ(started.error(), c.error);
    }
    save_config(true, "");
    // The same empty home as in the second case, but without the command, gives another text; the
    // wording above belongs to the command.
    EXPECT_EQ(start_fast().error(), "Codex home directory does not exist: ");
    EXPECT_EQ(state_->watchers->lock().size(), 0u);
}

TEST_F(CodexWatcherTest, WatchesOnlyDatedFolders) {
    // Names are judged by their form, four, two and two digits, and not as a date: 2025/13/00 is
    // accepted, while the others each break the form at one level. With the fixture's 2025/04/01
    // that makes the 2 folders expected.
    for (const char* folder : {"2025x/01/01", "205/01/01", "2025/1/01", "2025/04/001", "2025/13/00"}) {
        fs::create_directories(sessions_ / folder);
    }
    // Has the form of a year but is no folder, and must not make the start fail.
    write_text_file(sessions_ / "2026", "a file");
    auto watcher = start_fast();
    ASSERT_TRUE(watcher) << watcher.error();
    EXPECT_TRUE(logged("📂 Found 2 Codex session subdirectories to watch"));
    const auto log = codex_log_messages();
    std::vector<std::string> watched;
    for (const std::string& line : log) {
        if (line.starts_with("📁 Watching Codex session directory: "))
            watched.push_back(line.substr(line.find(": ") + 2));
    }
    EXPECT_THAT(watched, ::testing::UnorderedElementsAre(day_.string(), (sessions_ / "2025/13/00").string()));
    EXPECT_TRUE(logged("📂 Watching root sessions directory: " + sessions_.string()));
}

TEST_F(CodexWatcherTest, ADayFolderMadeAfterTheStartIsWatchedAndItsFilesConvertedOnce) {
    auto watcher = start_fast();
    ASSERT_TRUE(watcher) << watcher.error();
    const std::string id = "11111111-2222-3333-4444-555555555555";
    const fs::path later = sessions_ / "2025" / "04" / "02" / ("rollout-" + id + ".jsonl");
    write_text_file(later, meta_line(id));
    EXPECT_TRUE(wait_for([&] { return fs::exists(copy_of(id)); }));
    // Unlike 2025/04, no part of this path exists at the start, so new folders must be noticed at
    // three levels. The file name holds no id; the copy is named after the one in the meta line.
    const fs::path next_year = sessions_ / "2026" / "01" / "01" / "rollout-y.jsonl";
    write_text_file(next_year, meta_line("year-id"));
    EXPECT_TRUE(wait_for([&] { return fs::exists(copy_of("year-id")); }));
    append(later, message_line("more"));
    EXPECT_TRUE(wait_for([&] { return read_text_file(copy_of(id)).find("more") != std::string::npos; }));
}

// Opening a FIFO to read normally waits for a writer, and none comes here, while /dev/zero never
// ends, so a capture that read either like a plain file would hang. One FIFO is there before the
// start and one appears afterwards, which covers both ways of meeting such a file.
TEST_F(CodexWatcherTest, FifosAndDeviceLinksNamedLikeRolloutsNeverStopTheCapture) {
    const fs::path fifo = day_ / "rollout-2025-04-01T07-00-00-00000000-0000-0000-0000-000000000001.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", day_ / "rollout-2025-04-01T07-00-00-00000000-0000-0000-0000-000000000002.jsonl");
    auto watcher = start_fast();
    ASSERT_TRUE(watcher) << watcher.error();
    ASSERT_EQ(::mkfifo((day_ / "rollout-2025-04-01T07-00-00-00000000-0000-0000-0000-000000000003.jsonl").c_str(), 0644),
              0);

    append(rollout_, meta_line() + message_line("hello"));
    EXPECT_TRUE(wait_for([&] { return read_text_file(copy_of(kId)).find("hello") != std::string::npos; }));
    stop_codex_monitoring(*watcher);
    EXPECT_TRUE(wait_for([&] { return logged("🛑 Codex file monitoring stopped"); }));
}

TEST_F(CodexWatcherTest, LogsPerLineFaultsGrowthAndConversionFailures) {
    auto watcher = start_fast();
    ASSERT_TRUE(watcher) << watcher.error();
    // The contents are valid, so the names alone must keep these files out; the last check of the
    // test looks for their copy.
    for (const char* ignored : {".hidden.jsonl", "notes.JSONL", "noext"}) append(day_ / ignored, meta_line("ignored"));
    append(rollout_, "\n\nnot json\n" + meta_line());
    ASSERT_TRUE(wait_for([&] { return logged(fmt::format("🆕 New Codex session detected: {}", kId)); }));
    // No wait is needed, as the lines are read before the session is told as detected. The reason
    // is taken from the parser itself, so the test does not depend on its wording.
    EXPECT_TRUE(logged("WARN", "Failed to parse Codex message at line 3 of " + rollout_.string() + ": " +
                                   std::string(CodexLineParser().parse("not json").error().message)));

    const auto changed = fmt::format("📝 Codex session changed: {}", kId);
    auto size_now = [&] { return fs::file_size(rollout_); };
    const std::string filler_line = message_line(std::string(1200, 'x'));
    // Growth by a line of over 1200 bytes is reported with the file's new size; the short line
    // after it is copied without a report.
    append(rollout_, filler_line);
    const std::string expected = fmt::format("{} (size: {} bytes)", changed, size_now());
    EXPECT_TRUE(wait_for([&] { return logged(expected); }));
    const std::string small = message_line("y");
    append(rollout_, small);
    const auto size_small = size_now();
    // The copy shows that the watcher has taken up the line, so the check below does not merely
    // run too early. The quotes keep y from matching a letter elsewhere.
    EXPECT_TRUE(wait_for([&] { return read_text_file(copy_of(kId)).find("\"y\"") != std::string::npos; }));
    EXPECT_FALSE(logged(fmt::format("{} (size: {} bytes)", changed, size_small)));

    const fs::path no_cwd = day_ / "rollout-22222222-2222-2222-2222-222222222222.jsonl";
    append(no_cwd, message_line("lost"));
    EXPECT_TRUE(wait_for([&] {
        return logged("Failed to convert session 22222222-2222-2222-2222-222222222222 to canonical format: No CWD "
                      "available - session will not be cached until CWD is found");
    }));
    // The session is told as detected after its conversion failed.
    EXPECT_TRUE(wait_for([&] { return logged("🆕 New Codex session detected: 22222222-2222-2222-2222-222222222222"); }));
    EXPECT_FALSE(fs::exists(copy_of("ignored")));
}

TEST_F(CodexWatcherTest, LinesOfTypesItDoesNotKnowAreLeftOutWithoutAWord) {
    auto watcher = start_fast();
    ASSERT_TRUE(watcher) << watcher.error();
    const std::string unknown =
        R"({"timestamp":"2025-04-01T08:00:02.000Z","type":"world_state","payload":{"files":[]}})"
        "\n"
        R"({"timestamp":"2025-04-01T08:00:03.000Z","type":"token_usage_record","payload":{"total":5}})"
        "\n";
    // The unknown lines stand between known ones in this reading and at the head of the next, and
    // both readings must still reach the message behind them.
    append(rollout_, meta_line() + unknown + unknown + message_line("first"));
    EXPECT_TRUE(wait_for([&] { return read_text_file(copy_of(kId)).find("first") != std::string::npos; }));
    append(rollout_, unknown + message_line("second"));
    EXPECT_TRUE(wait_for([&] { return read_text_file(copy_of(kId)).find("second") != std::string::npos; }));
    for (const std::string& message : codex_log_messages())
        EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr("Unknown message type")));
}

TEST_F(CodexWatcherTest, StatusCountsTheUploadsOfEveryProvider) {
    auto watcher = start_fast();
    ASSERT_TRUE(watcher) << watcher.error();
    // The failed row belongs to claude-code, yet the Codex status counts it: the numbers are not
    // limited to the watcher's own provider.
    sql("INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, "
        "created_at, uploaded_at, sync_failed_reason) VALUES ('x', 'claude-code', 'p', 's-x', 'f.jsonl', '/f.jsonl', 1, 1, 1, 'boom')");
    WatcherStatus status = watcher_status(*watcher);
    EXPECT_TRUE(status.is_running);
    EXPECT_EQ(status.failed_uploads, 1u);
    stop_codex_monitoring(*watcher);
    EXPECT_FALSE(watcher_status(*watcher).is_running);
}

TEST(CodexSessionIdTest, FromTheNameElseFromTheFirstTenLines) {
    TempHome home;
    struct Case {
        std::string name;
        std::string contents;
        std::optional<std::string> id;
    };
    std::string ten_blank(10, '\n');
    // An id in the file name is taken as written, upper case included. Otherwise sessionId comes
    // before payload.id, a value unfit for a file name gives way to the next candidate, even on
    // the same line, and lines that are not JSON are skipped.
    const std::vector<Case> cases = {
        {"rollout-2025-01-05T10-20-30-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl", "",
         "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"},
        {"x-0199A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B.jsonl", "", "0199A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B"},
        {"rollout-abc.jsonl", R"({"type":"session_meta","payload":{"id":"X"}})", "X"},
        {"both.jsonl", R"({"sessionId":"S","payload":{"id":"X"}})", "S"},
        {"slash.jsonl", R"({"sessionId":"a/b","payload":{"id":"X"}})", "X"},
        {"unsafe.jsonl",
         "not json\n"
         R"({"payload":{"id":".."}})"
         "\n"
         R"({"payload":{"id":"C:x"}})"
         "\n"
         R"({"sessionId":"ok"})",
         "ok"},
        {"late.jsonl", ten_blank + R"({"sessionId":"late"})", std::nullopt},
        {"missing.jsonl", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const fs::path file = home.path() / c.name;
        write_text_file(file, c.contents);
        EXPECT_EQ(extract_codex_session_id(file), c.id) << c.name;
    }
    EXPECT_EQ(extract_codex_session_id(home.path() / "absent.jsonl"), std::nullopt);
}

// The watcher reads its own settings: a config.toml that lists no projects keeps nothing from it.
TEST_F(CodexWatcherTest, StartUpWatchesWithoutAnyListedProject) {
    ASSERT_FALSE(fs::exists(home_.path() / ".codex" / "config.toml"));
    auto_start_provider_watchers(*state_);
    ASSERT_NE(state_->watchers->lock().find("codex"), nullptr);
    EXPECT_EQ((*call("get_codex_watcher_status"))["is_running"], true);
}

}  // namespace
}  // namespace sessalink::providers::codex
