/*
 * Sends log commands through a RouterCaller against a temporary home and checks their replies and
 * the files under its logs folder. That folder holds two kinds of file: a .jsonl file named by day
 * for the activity log, and a .log file named after its source. Tests plant files there to give
 * the readers odd input, or let the commands write and then read the result back. FIFOs and
 * symbolic links in a file's place check that neither side follows them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <fmt/chrono.h>

#include "commands/router_call.h"
#include "logs/app_log.h"
#include "logs/logging.h"
#include "support/app_log_capture.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives an empty string for a success, so comparing it with an expected error fails plainly
// instead of asking a good result for its error.
std::string error_text(const Result<json>& result) { return result ? std::string() : result.error(); }

// One activity record without details and without a line ending; callers add the ending they want
// to try.
std::string activity_line(const std::string& message) {
    return json{{"timestamp", "t"}, {"type", "scan"}, {"provider", "codex"}, {"message", message}}.dump();
}

std::vector<std::string> messages(const json& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.at("message"));
    return out;
}

class LogCommandsTest : public ::testing::Test {
protected:
    fs::path logs() const { return home_.data_dir() / "logs"; }

    // Declared before call_, so the temporary home is in place when the caller is built and
    // outlives it.
    TempHome home_;
    testing::RouterCaller call_;
};

TEST_F(LogCommandsTest, ActivityLogReadsNewestDayFirstUpToTheLimit) {
    // Nothing has been logged yet, which is an empty answer and not an error.
    EXPECT_EQ(call_("get_activity_logs_command").value(), json::array());

    // Mixes in a carriage return and leaves the last line without an ending; all four records must
    // still be read.
    write_text_file(logs() / "2025-11-18.jsonl", activity_line("18a") + "\n" + activity_line("18b") + "\r\n" +
                                                     activity_line("18c") + "\n" + activity_line("18d"));
    // The line that is not JSON and the blank one are passed over without losing the records
    // around them.
    write_text_file(logs() / "2025-11-19.jsonl",
                    activity_line("19a") + "\nnot json\n\n" + activity_line("19b") + "\n" + activity_line("19c") + "\n");
    // Neither this file nor the one ending in .JSONL counts as a day file, so their records must
    // not appear.
    write_text_file(logs() / "codex.log", activity_line("per-source") + "\n");
    write_text_file(logs() / "2025-11-20.JSONL", activity_line("other case") + "\n");
    // Its first line is a valid record, but the file is not UTF-8 text.
    write_text_file(logs() / "2025-11-17.jsonl", activity_line("17a") + "\n\xff\n");

    struct Case {
        json limit;
        std::vector<std::string> messages;
    };
    // Days run newest first, but records within a day keep file order: a limit of 5 takes three
    // from the 19th and the first two from the 18th. A null limit gives all seven. The record of
    // the 17th is absent, since one bad byte rules out its whole file.
    const std::vector<Case> cases = {
        {5, {"19a", "19b", "19c", "18a", "18b"}},
        {nullptr, {"19a", "19b", "19c", "18a", "18b", "18c", "18d"}},
        {0, {}},
    };
    for (const auto& c : cases) {
        auto entries = call_("get_activity_logs_command", {{"limit", c.limit}});
        ASSERT_TRUE(entries) << entries.error();
        EXPECT_EQ(messages(*entries), c.messages) << c.limit;
    }
    // The stored line has no details, yet the reply carries the key as null.
    EXPECT_EQ(call_("get_activity_logs_command", {{"limit", 1}}).value().dump(),
              R"([{"timestamp":"t","type":"scan","provider":"codex","message":"19a","details":null}])");
}

TEST_F(LogCommandsTest, ActivityEntriesAppendToTodaysUtcDayFile) {
    const json entry = {{"timestamp", "2025-01-01T00:00:00Z"},
                        {"type", "t"},
                        {"provider", "p"},
                        {"message", "one"},
                        {"details", {{"n", 1}}}};
    // Success answers with JSON null. The same entry is sent twice to show that the second is
    // appended and not merged with the first.
    EXPECT_EQ(call_("add_activity_log_command", {{"entry", entry}}).value(), nullptr);
    EXPECT_EQ(call_("add_activity_log_command", {{"entry", entry}}).value(), nullptr);

    // The file is named for the current UTC day, not for the entry's own timestamp in January
    // 2025. Flooring system_clock to days gives that UTC date.
    const auto today = fmt::format("{:%Y-%m-%d}.jsonl",
                                   std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    // nlohmann::json sorts its keys, so the order here, with timestamp first, comes from the
    // writer and not from the entry that was sent.
    const std::string line =
        R"({"timestamp":"2025-01-01T00:00:00Z","type":"t","provider":"p","message":"one","details":{"n":1}})"
        "\n";
    EXPECT_EQ(read_text_file(logs() / today), line + line);

    json incomplete = entry;
    incomplete.erase("message");
    EXPECT_EQ(error_text(call_("add_activity_log_command", {{"entry", incomplete}})),
              "invalid args `entry` for command `add_activity_log_command`: missing field `message`");
}

TEST_F(LogCommandsTest, ProviderLogsComeNewestFirstUpToMaxLines) {
    EXPECT_EQ(call_("get_provider_logs", {{"provider", "database"}}).value(), json::array());
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(write_provider_log("database", "INFO", fmt::format("line {}", i)));
    // This line has no timestamp, level or message of its own, so the reader derives them:
    // time.created 0 becomes the start of 1970, the last part of worktree names the project, and
    // the whole object is kept as details.
    write_text_file(logs() / "opencode.log", R"({"worktree":"/home/u/proj","time":{"created":0}})"
                                             "\n");

    EXPECT_EQ(messages(call_("get_provider_logs", {{"provider", "database"}, {"maxLines", 2}}).value()),
              (std::vector<std::string>{"line 5", "line 4"}));
    EXPECT_EQ(call_("get_provider_logs", {{"provider", "database"}, {"maxLines", 0}}).value(), json::array());

    auto opencode = call_("get_provider_logs", {{"provider", "opencode"}});
    ASSERT_TRUE(opencode) << opencode.error();
    ASSERT_EQ(opencode->size(), 1u);
    EXPECT_EQ(opencode->at(0).at("timestamp"), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(opencode->at(0).at("level"), "INFO");
    EXPECT_EQ(opencode->at(0).at("message"), "Project: proj at /home/u/proj");
    EXPECT_EQ(opencode->at(0).at("details"), (json{{"worktree", "/home/u/proj"}, {"time", {{"created", 0}}}}));

    // A source that is a path and one that is not known are both refused.
    for (const char* source : {"../x", "vscode"})
        EXPECT_FALSE(call_("get_provider_logs", {{"provider", source}})) << source;
    EXPECT_FALSE(fs::exists(home_.path() / "x.log"));
}

// A FIFO in a file's place would hang the read, a link to /dev/zero fill the memory: each reader
// answers at once instead.
TEST_F(LogCommandsTest, ReadersAnswerForAFifoOrADeviceInAFilesPlace) {
    const fs::path copy = home_.data_dir() / "sessions" / "codex" / "proj" / "s1.jsonl";
    struct Case {
        std::string command;
        json args;
        fs::path file;
        std::string fifo_answer;
        std::string device_answer;
    };
    // The activity reader passes over a day file it cannot read and answers with an empty list,
    // while the other two give the reason. In the device pass that reason is the link itself, not
    // what it points to.
    const std::vector<Case> cases = {
        {"get_provider_logs",
         {{"provider", "codex"}},
         logs() / "codex.log",
         "error: not a regular file (a FIFO)",
         "error: " + (logs() / "codex.log").string() + " is a symbolic link"},
        {"get_activity_logs_command", json::object(), logs() / "2025-11-19.jsonl", "[]", "[]"},
        {"get_session_content",
         {{"provider", "codex"}, {"filePath", copy.string()}, {"sessionId", "s1"}},
         copy,
         "error: Failed to read session file for s1: not a regular file (a FIFO)",
         "error: Failed to read session file for s1: " + copy.string() + " is a symbolic link"},
    };
    for (const auto& c : cases) {
        fs::create_directories(c.file.parent_path());
        for (const bool fifo : {true, false}) {
            // mkfifo and create_symlink both fail on a path that exists, so the FIFO of the first
            // pass has to go before the link is made.
            fs::remove(c.file);
            if (fifo) ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0);
            else fs::create_symlink("/dev/zero", c.file);
            auto answer = call_(c.command, c.args);
            EXPECT_EQ(answer ? answer->dump() : "error: " + answer.error(), fifo ? c.fifo_answer : c.device_answer)
                << c.command;
        }
        fs::remove(c.file);
    }
}

// The commands that append to a log file do not write through a link put in its place or in place
// of the logs folder: it could point anywhere outside the data folder.
TEST_F(LogCommandsTest, WritersRefuseALinkInPlaceOfTheirFileOrTheLogsFolder) {
    const json entry = {{"timestamp", "t"}, {"type", "scan"}, {"provider", "codex"}, {"message", "m"}};
    const auto today = fmt::format("{:%Y-%m-%d}.jsonl",
                                   std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    struct Case {
        std::string command;
        json args;
        std::string file_name;
    };
    const std::vector<Case> cases = {
        {"add_activity_log_command", {{"entry", entry}}, today},
        {"log_updater_event_command", {{"level", "INFO"}, {"message", "m"}}, "updater.log"},
    };
    const TempDir elsewhere;
    for (const auto& c : cases) {
        // The target bears the log file's own name, so a write through either link, to the file or
        // to the folder, would land here and be seen.
        const fs::path outside = elsewhere.path() / c.file_name;
        for (const bool folder : {false, true}) {
            // When logs() is a link from the pass before, this removes the link and leaves its
            // target.
            fs::remove_all(logs());
            write_text_file(outside, "");
            // With a folder link the parent created below is the data folder, otherwise it is the
            // logs folder; the link's own path has to stay free.
            const fs::path link = folder ? logs() : logs() / c.file_name;
            fs::create_directories(link.parent_path());
            if (folder) fs::create_directory_symlink(elsewhere.path(), link);
            else fs::create_symlink(outside, link);
            EXPECT_EQ(error_text(call_(c.command, c.args)), link.string() + " is a symbolic link") << c.command;
            EXPECT_EQ(read_text_file(outside), "") << c.command;
        }
    }
}

TEST_F(LogCommandsTest, OurOwnApplicationLogLineReadsBackWhole) {
    // Stands in for home_ during this test, so that the "app" source is read from the home the
    // application log writes to.
    TempHome home(app_log_home().string());
    // The colon and space inside the message must not be taken for a separator when the line is
    // split into its fields.
    ASSERT_TRUE(write_provider_log("codex", "WARN", "watcher restarted: twice"));
    // The line has to reach the file before the command reads it.
    flush_app_log();

    auto entries = call_("get_provider_logs", {{"provider", "app"}});
    ASSERT_TRUE(entries) << entries.error();
    // Searched by message, since the application log can hold other lines as well.
    auto found = std::ranges::find_if(*entries,
                                      [](const json& e) { return e.at("message") == "watcher restarted: twice"; });
    ASSERT_NE(found, entries->end()) << entries->dump();
    EXPECT_EQ(found->at("level"), "WARN");
    EXPECT_EQ(found->at("provider"), "codex");
    EXPECT_EQ(found->at("details"), nullptr);
}

TEST_F(LogCommandsTest, UpdaterEventsAreWrittenToTheUpdaterSource) {
    // The level is kept as given: "warning" comes back unchanged and not as "WARN".
    EXPECT_EQ(call_("log_updater_event_command",
                    {{"level", "warning"}, {"message", "Downloading"}, {"details", {{"v", "1.2"}}}})
                  .value(),
              nullptr);
    EXPECT_EQ(call_("log_updater_event_command", {{"level", "INFO"}, {"message", "Installed"}}).value(), nullptr);

    auto entries = call_("get_provider_logs", {{"provider", "updater"}}).value();
    // Newest first, so entry 0 is the second call, which sent no details and reads back as null.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].at("message"), "Installed");
    EXPECT_EQ(entries[0].at("details"), nullptr);
    EXPECT_EQ(entries[1].at("level"), "warning");
    EXPECT_EQ(entries[1].at("provider"), "updater");
    EXPECT_EQ(entries[1].at("details"), (json{{"v", "1.2"}}));
}

}  // namespace
}  // namespace sessalink::commands
