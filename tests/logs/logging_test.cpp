/*
 * Exercises the per-source JSON log files and the shared application log through their public
 * functions. Most tests create a TempHome, write through write_provider_log or plant file contents
 * directly, and then check the bytes on disk or what read_provider_logs returns. Reads come back
 * newest first, so expected message lists run opposite to the order of writing. Tests that look at
 * application log records fetch its home first and find a record by its message text, because that
 * log is shared by the whole process while the source files belong to one test.
 */
#include "logs/logging.h"
#include "logs/log_entry.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/time_format.h"
#include "support/app_log_capture.h"
#include "support/temp_home.h"

namespace sessalink {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

fs::path logs_dir(const TempHome& home) { return home.data_dir() / "logs"; }

// A file that cannot be opened reads as an empty string, so an empty result alone does not prove
// that the file exists.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders, so a test can plant a log before anything else has made the logs
// folder, and replaces earlier contents. The temporary stream closes at the end of the statement,
// so the bytes are in the file before a following resize_file or read.
void write_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> messages(const std::vector<LogEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.message);
    return out;
}

TEST(WriteProviderLog, AppendsOneEntryLineAndOneApplicationRecord) {
    app_log_home();
    TempHome home;
    ASSERT_TRUE(write_provider_log("database", "warn", "hello"));

    const auto text = read_file(logs_dir(home) / "database.log");
    // The fraction of a second may be absent or have 3, 6 or 9 digits, and the offset is spelled
    // +00:00 rather than Z. Absent details are still written, as null. Since regex_match must
    // consume the whole text, a second line in the file would also fail the test.
    const std::regex line(
        R"(\{"timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00","level":"warn",)"
        R"("provider":"database","message":"hello","details":null\}\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;

    // The source travels in the record as a quoted provider field after the message. The record's
    // time differs from the file's: six fraction digits and Z. INFO is padded on the left to five
    // columns, hence the two spaces before it.
    const auto record = app_log_line_with("sessalink_desktop::logging: hello provider=\"database\"");
    EXPECT_TRUE(std::regex_match(record, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO )"
                                                    R"(sessalink_desktop::logging: hello provider="database")")))
        << record;
}

TEST(WriteProviderLog, RecordLevelFollowsTheExactLevelTextWhileTheFileKeepsIt) {
    app_log_home();
    TempHome home;
    // Only the exact upper-case names choose a record level; other text such as "warn" or "Error"
    // is recorded as INFO. The second value is the level as shown, right-aligned to five columns,
    // so ERROR has no leading space.
    const std::pair<const char*, const char*> cases[] = {
        {"ERROR", "ERROR"}, {"WARN", " WARN"}, {"INFO", " INFO"}, {"warn", " INFO"}, {"Error", " INFO"}, {"x", " INFO"},
    };
    for (auto [level, shown] : cases) {
        const auto message = fmt::format("level case {}", level);
        ASSERT_TRUE(write_provider_log("events", level, message));
        EXPECT_THAT(app_log_line_with(message),
                    HasSubstr(fmt::format("Z {} sessalink_desktop::logging: {}", shown, message)));
    }

    // DEBUG is below the application log's filter but the source's file takes every entry.
    ASSERT_TRUE(write_provider_log("events", "DEBUG", "debug entry"));
    EXPECT_EQ(app_log_line_with("debug entry"), "");
    auto entries = read_provider_logs("events");
    ASSERT_TRUE(entries);
    // The newest entry comes first, so index 0 is the DEBUG entry and index 1 is the last of the
    // cases above, whose level "x" is stored as given although its record said INFO.
    EXPECT_EQ(entries->front().level, "DEBUG");
    EXPECT_EQ((*entries)[1].level, "x");
}

TEST(WriteProviderLog, KeepsDetailsAsGiven) {
    TempHome home;
    // The keys are given as z, a but come out as a, z, because nlohmann::json keeps object keys
    // sorted by default. The accented letter must reach the file as UTF-8 and not as an escape.
    const auto details = nlohmann::json::parse(R"({"z":1,"a":[true,null,"é"]})");
    ASSERT_TRUE(write_provider_log("upload-queue", "INFO", "with details", details));
    EXPECT_THAT(read_file(logs_dir(home) / "upload-queue.log"),
                HasSubstr(R"("message":"with details","details":{"a":[true,null,"é"],"z":1}})"));
    auto entries = read_provider_logs("upload-queue");
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->front().details, details);
}

TEST(WriteProviderLog, RefusesUnknownSourcesAndWritesNothing) {
    TempHome home;
    // A source must match a known name exactly: upper case, a file extension, path parts and the
    // empty string are refused. "app" is refused here too, although read_provider_logs accepts it.
    for (const char* source : {"../x", "app", "", "Database", "x/../database", "codex.log"}) {
        auto status = write_provider_log(source, "INFO", "m");
        ASSERT_FALSE(status) << source;
        EXPECT_EQ(status.error(), fmt::format("Unknown log source: {}", source));
    }
    // The name is checked before any folder is created, so a refused write leaves no data folder
    // behind.
    EXPECT_FALSE(fs::exists(home.data_dir()));
    EXPECT_EQ(read_provider_logs("../x").error(), "Unknown log source: ../x");
}

TEST(WriteProviderLog, RotatesOnlyAboveTheLimit) {
    TempHome home;
    const auto file = logs_dir(home) / "database.log";
    write_file(file, "");

    // Growing the empty file sets its exact size without writing a limit's worth of entries. The
    // size is compared before the new line is appended and must be greater than the limit to
    // rotate, so this write still goes to the same file and pushes it over.
    fs::resize_file(file, log_rotation_bytes);
    ASSERT_TRUE(write_provider_log("database", "INFO", "at the limit"));
    EXPECT_FALSE(fs::exists(file.string() + ".1"));
    EXPECT_GT(fs::file_size(file), log_rotation_bytes);

    ASSERT_TRUE(write_provider_log("database", "INFO", "above the limit"));
    // The second write finds the file too large and moves it to .1 first, with "at the limit"
    // inside it. Reading covers the current file only, so the moved entry no longer shows up.
    EXPECT_GT(fs::file_size(file.string() + ".1"), log_rotation_bytes);
    EXPECT_THAT(messages(*read_provider_logs("database")), ElementsAre("above the limit"));
}

TEST(WriteProviderLog, RotationShiftsGenerationsAndDropsTheOldestFifth) {
    TempHome home;
    const auto file = logs_dir(home) / "codex.log";
    auto gen = [&](int n) { return fs::path(fmt::format("{}.{}", file.string(), n)); };

    write_file(file, "");
    fs::resize_file(file, log_rotation_bytes + 1);
    // Each generation holds its own number, which makes the shift visible: the file becomes .1, g1
    // moves to .2 and so on up to g4 in .5, where it replaces g5. No .6 is made.
    for (int n = 1; n <= 5; ++n) write_file(gen(n), fmt::format("g{}", n));
    ASSERT_TRUE(write_provider_log("codex", "INFO", "new"));
    EXPECT_EQ(fs::file_size(gen(1)), log_rotation_bytes + 1);
    for (int n = 2; n <= 5; ++n) EXPECT_EQ(read_file(gen(n)), fmt::format("g{}", n - 1)) << n;
    EXPECT_FALSE(fs::exists(gen(6)));

    // With only generation 2 present, 2 moves to 3 and the file becomes 1.
    for (int n = 1; n <= 5; ++n) fs::remove(gen(n));
    // After the first rotation the file holds just one short entry, so it has to be grown past the
    // limit again to set off another.
    fs::resize_file(file, log_rotation_bytes + 1);
    write_file(gen(2), "g2");
    ASSERT_TRUE(write_provider_log("codex", "INFO", "new"));
    EXPECT_EQ(read_file(gen(3)), "g2");
    EXPECT_EQ(fs::file_size(gen(1)), log_rotation_bytes + 1);
    EXPECT_FALSE(fs::exists(gen(2)));
}

TEST(WriteProviderLog, FailedRenameStopsTheRotationAndLosesTheEntry) {
    TempHome home;
    const auto file = logs_dir(home) / "system.log";
    write_file(file, "");
    fs::resize_file(file, log_rotation_bytes + 1);
    write_file(file.string() + ".3", "g3");
    write_file(file.string() + ".4", "g4");
    write_file(file.string() + ".5/blocker", "");  // a file cannot replace a folder

    // The shift starts at the oldest generation, so moving .4 onto the folder at .5 is the first
    // rename and it fails. Had the rotation gone on, .3 would have replaced .4 and g4 would be
    // gone.
    EXPECT_FALSE(write_provider_log("system", "INFO", "lost"));
    EXPECT_EQ(read_file(file.string() + ".3"), "g3");
    EXPECT_EQ(read_file(file.string() + ".4"), "g4");
    // An unchanged size shows that the entry was not appended to the oversized file either; the
    // caller learns of the loss from the returned failure.
    EXPECT_EQ(fs::file_size(file), log_rotation_bytes + 1);
}

TEST(WriteProviderLog, ConcurrentWritersRotateOneFileOnce) {
    TempHome home;
    const auto file = logs_dir(home) / "claude-code.log";
    write_file(file, "");
    fs::resize_file(file, log_rotation_bytes + 1);

    std::vector<std::thread> writers;
    // The index is captured by value because the loop changes it while earlier threads may still
    // be running.
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([i] { EXPECT_TRUE(write_provider_log("claude-code", "INFO", fmt::format("w{}", i))); });
    for (auto& writer : writers) writer.join();

    // The size check and the renames have to act as one step across threads. If two writers both
    // acted on the old size, the second would rotate the fresh file, push the big one to .2 and
    // take entries out of the current file, which must end with all eight.
    EXPECT_EQ(fs::file_size(file.string() + ".1"), log_rotation_bytes + 1);
    EXPECT_FALSE(fs::exists(file.string() + ".2"));
    EXPECT_EQ(read_provider_logs("claude-code")->size(), 8u);
}

// Held lines reach their files together, in order, when the hold ends; another thread's lines
// are not held, and a nested hold does not write early.
// A link in place of a source's file or of the logs folder would have the lines written wherever
// it points, and a FIFO there would hold the writer until something read it.
TEST(WriteProviderLog, RefusesALinkOrAFifoInPlaceOfTheFileOrItsFolder) {
    app_log_home();
    TempHome home;
    const fs::path elsewhere = home.path() / "elsewhere";
    const fs::path outside = elsewhere / "database.log";
    const fs::path file = logs_dir(home) / "database.log";
    // One thing that can stand where the log should be. put_in_place runs after the folders have
    // been rebuilt, and error is the complete text expected from the write.
    struct InPlace {
        std::string name;
        std::function<void()> put_in_place;
        std::string error;
    };
    const std::vector<InPlace> cases = {
        {"link to a file", [&] { fs::create_symlink(outside, file); }, file.string() + " is a symbolic link"},
        {"link to a missing file", [&] { fs::create_symlink(elsewhere / "new.log", file); },
         file.string() + " is a symbolic link"},
        {"linked folder",
         [&] {
             // fs::remove deletes only an empty folder, which holds here because the loop has just
             // created it. The link then takes its name.
             fs::remove(logs_dir(home));
             fs::create_directory_symlink(elsewhere, logs_dir(home));
         },
         logs_dir(home).string() + " is a symbolic link"},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file (a FIFO)"},
    };
    for (const InPlace& c : cases) {
        // Each case starts from an empty logs folder and an empty outside file. After the linked
        // folder case this removes the link itself and not what it points to, which is why
        // elsewhere is cleared separately.
        fs::remove_all(logs_dir(home));
        fs::remove_all(elsewhere);
        write_file(outside, "");
        fs::create_directories(logs_dir(home));
        c.put_in_place();
        const auto written = write_provider_log("database", "INFO", "through the link");
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error(), c.error) << c.name;
        EXPECT_EQ(read_file(outside), "") << c.name;
        // Opening a dangling link with creation allowed would make the file it names, so the
        // missing target must still be missing after the refusal.
        EXPECT_FALSE(fs::exists(elsewhere / "new.log")) << c.name;
    }
    // A refusal is not remembered: once the link or FIFO is gone, the same source can be written
    // again and its folder is created anew.
    fs::remove_all(logs_dir(home));
    EXPECT_TRUE(write_provider_log("database", "INFO", "in a folder of its own"));
    EXPECT_THAT(read_file(file), HasSubstr("in a folder of its own"));
}

TEST(HeldLogLines, WriteTheirThreadsLinesWhenTheOuterHoldEnds) {
    TempHome home;
    const fs::path database = logs_dir(home) / "database.log";
    {
        const HeldLogLines held;
        // While a hold is active a write reports success before its line is in the file.
        ASSERT_TRUE(write_provider_log("database", "INFO", "first"));
        {
            const HeldLogLines nested;
            ASSERT_TRUE(write_provider_log("claude-code", "INFO", "nested"));
        }
        ASSERT_TRUE(write_provider_log("database", "INFO", "second"));
        std::thread([] { ASSERT_TRUE(write_provider_log("database", "INFO", "other thread")); }).join();
        // The outer hold is still active here. The other thread's line is already on disk, while
        // the nested hold's line is not, although that hold has ended: its file does not even
        // exist yet.
        EXPECT_THAT(messages(*read_provider_logs("database", 10)), ElementsAre("other thread"));
        EXPECT_FALSE(fs::exists(logs_dir(home) / "claude-code.log"));
    }
    // Order follows position in the file, not the time of the call. "other thread" was logged last
    // but written first, so it is the oldest; the held lines follow it in the order they were
    // logged.
    EXPECT_THAT(messages(*read_provider_logs("database", 10)), ElementsAre("second", "first", "other thread"));
    EXPECT_THAT(messages(*read_provider_logs("claude-code", 10)), ElementsAre("nested"));
}

TEST(ReadProviderLogs, ReturnsNewestFirstUpToTheLimit) {
    TempHome home;
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(write_provider_log("gemini-code", "INFO", fmt::format("line {}", i)));

    EXPECT_THAT(messages(*read_provider_logs("gemini-code", 2)), ElementsAre("line 5", "line 4"));
    EXPECT_THAT(messages(*read_provider_logs("gemini-code", 1)), ElementsAre("line 5"));
    // A limit of zero means no entries, not an unlimited read, and a limit above the number of
    // entries returns what there is.
    EXPECT_TRUE(read_provider_logs("gemini-code", 0)->empty());
    EXPECT_EQ(read_provider_logs("gemini-code")->size(), 5u);
    EXPECT_EQ(read_provider_logs("gemini-code", 99)->size(), 5u);

    // A known source that has never been written gives an empty list and no error, unlike an
    // unknown name.
    auto missing = read_provider_logs("cursor");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
}

TEST(ReadProviderLogs, SkipsLinesThatAreNotEntriesAndReportsInvalidText) {
    TempHome home;
    // The planted lines are, in order: a good entry ending in CRLF, text that is not JSON, an
    // entry with a byte that is not valid UTF-8, a good entry with an unknown key, and an entry
    // cut off mid-write with no newline.
    write_file(logs_dir(home) / "database.log",
               "{\"timestamp\":\"t\",\"level\":\"INFO\",\"provider\":\"database\",\"message\":\"first\"}\r\n"
               "not json\n"
               "{\"timestamp\":\"t\",\"level\":\"INFO\",\"provider\":\"database\",\"message\":\"bad \xff\"}\n"
               "{\"timestamp\":\"t\",\"level\":\"INFO\",\"provider\":\"database\",\"message\":\"last\",\"details\":null,"
               "\"extra\":1}\n"
               "{\"timestamp\":\"t\",\"level\":\"INFO\",\"provi");
    ::testing::internal::CaptureStderr();
    auto entries = read_provider_logs("database");
    // The comparison is exact, so only the invalid UTF-8 line is reported. The non-JSON line and
    // the cut-off one are skipped silently, and none of the three stops the lines after it from
    // being read.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error reading log line: stream did not contain valid UTF-8\n");
    ASSERT_TRUE(entries);
    EXPECT_THAT(messages(*entries), ElementsAre("last", "first"));
    // A null details value reads back as absent, so it cannot be told apart from a missing key.
    EXPECT_FALSE(entries->front().details);
}

TEST(ParseLogEntryLine, RequiresTheFourTextsAndOneWholeValue) {
    auto full = parse_log_entry_line(R"({"timestamp":"t","level":"L","provider":"p","message":"m","details":{"k":1}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (LogEntry{"t", "L", "p", "m", nlohmann::json{{"k", 1}}}));

    // Refused are a missing message, a level that is not a string, a second JSON value after the
    // first, an array in place of an object, and an empty line. Only details may be left out.
    for (const char* line : {
             R"({"timestamp":"t","level":"L","provider":"p"})",
             R"({"timestamp":"t","level":1,"provider":"p","message":"m"})",
             R"({"timestamp":"t","level":"L","provider":"p","message":"m"} {})",
             R"(["t","L","p","m"])",
             "",
         })
        EXPECT_FALSE(parse_log_entry_line(line)) << line;
}

TEST(WriteLogEntryJson, RefusesTextThatIsNotUtf8) {
    std::string out;
    // The byte at the end of the message begins a two-byte UTF-8 sequence that never finishes.
    // Writing fails instead of putting a replacement character in the log.
    EXPECT_FALSE(write_log_entry_json(out, LogEntry{"t", "INFO", "p", "bad \xc3", std::nullopt}));
}

TEST(ReadProviderLogs, ReadsApplicationLogLines) {
    TempHome home;
    write_file(logs_dir(home) / "app.log",
               "2024-01-01T00:00:01.000000Z  INFO sessalink_desktop::logging: hello provider=\"database\"\n"
               "2024-01-01T00:00:02.000000Z ERROR sessalink_desktop::commands: Failed to x: y\n"
               "2024-01-01T00:00:03.000000Z DEBUG sessalink_desktop::commands no colon here\n"
               "2024-01-01T00:00:04.000000Z  WARN\n"
               "garbage\n"
               "2024-01-01T00:00:05.000000Z info t: lower provider=unquoted\n");
    auto entries = read_provider_logs("app");
    ASSERT_TRUE(entries);
    // Three of the six lines are dropped: those without a target and message separated by a colon.
    // Only the first separator splits, so "Failed to x: y" stays whole. A quoted provider field
    // leaves the message and replaces the default "app"; the unquoted one is cut off too but
    // leaves "app" in place. The level "info" is raised to upper case.
    EXPECT_EQ(*entries, (std::vector<LogEntry>{
                            {"2024-01-01T00:00:05.000000Z", "INFO", "app", "lower", std::nullopt},
                            {"2024-01-01T00:00:02.000000Z", "ERROR", "app", "Failed to x: y", std::nullopt},
                            {"2024-01-01T00:00:01.000000Z", "INFO", "database", "hello", std::nullopt},
                        }));
}

TEST(ReadProviderLogs, ReadsBackWhatOurOwnLoggerWroteToTheApplicationLog) {
    // Points this test at the home that holds the process-wide application log, so that reading
    // "app" finds the file the logger really writes.
    TempHome home(app_log_home().string());
    ASSERT_TRUE(write_provider_log("updater", "ERROR", "read back me"));
    app_log_lines();  // waits for the writer
    auto entries = read_provider_logs("app");
    ASSERT_TRUE(entries);
    // Other tests may have written to the same log, so the entry is looked up by its message and
    // not by its position.
    const auto found = std::ranges::find(*entries, "read back me", &LogEntry::message);
    ASSERT_NE(found, entries->end());
    EXPECT_EQ(found->level, "ERROR");
    EXPECT_EQ(found->provider, "updater");
    EXPECT_TRUE(platform::parse_rfc3339(found->timestamp));
}

TEST(StartLogging, ReportsAFailureOnTheErrorOutput) {
    TempHome home;
    // A regular file at the data folder's path makes it impossible to create the logs folder below
    // it. start_logging reports this on the error output and returns normally.
    write_file(home.data_dir(), "a file where the data folder belongs");
    ::testing::internal::CaptureStderr();
    start_logging();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Failed to initialize logging: "));
}

// The application log is set up once per process and earlier tests have set it up: this start
// runs in a process of its own.
TEST(StartLogging, DoesNotWriteThroughALinkInPlaceOfTheApplicationLog) {
    // The threadsafe style starts the test program afresh for the child and runs only this test
    // there, so start_logging meets a process whose application log is not yet set up. A plain
    // fork would inherit the state left by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempHome home;
    const fs::path outside = home.path() / "outside.log";
    write_file(outside, "");
    fs::create_directories(logs_dir(home));
    fs::create_symlink(outside, logs_dir(home) / "app.log");
    const auto start_through_the_link = [&] {
        start_logging();
        Logger{"sessalink_desktop::test"}.error("through the link");
        // Flushing first means a line that did go through the link would be in the outside file by
        // the time it is read. The exit code carries the answer to the parent: 0 if the file is
        // still empty, 1 if not.
        flush_app_log();
        std::_Exit(read_file(outside).empty() ? 0 : 1);
    };
    // Both parts must hold: the child exits with 0, and its error output matches the pattern
    // naming the link.
    EXPECT_EXIT(start_through_the_link(), ::testing::ExitedWithCode(0),
                "Failed to initialize logging: .*/logs/app.log is a symbolic link");
}

TEST(WriteProviderLogOrPrint, PrintsTheError) {
    TempHome home;
    ::testing::internal::CaptureStderr();
    // This variant returns nothing to the caller, so the error output is the only place where the
    // failure shows.
    write_provider_log_or_print("nobody", "INFO", "m");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Logging error: Unknown log source: nobody\n");
}

}  // namespace
}  // namespace sessalink
