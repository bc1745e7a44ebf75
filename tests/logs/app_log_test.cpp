/*
 * Writes through the application log and reads the result back from the log file or the captured
 * console. Each test calls app_log_home() before it logs and then finds its own lines by their
 * message, so the messages have to differ between tests. Only the rotation test counts lines,
 * since it has just started a new file.
 */
#include "logs/app_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <regex>

#include "logs/rotation.h"
#include "support/app_log_capture.h"

namespace sessalink {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr Logger commands_log{"sessalink_desktop::commands"};

TEST(AppLog, FileLinesCarryTimeLevelTargetMessageAndFields) {
    app_log_home();
    // The false on count leaves its value without quotes. The provider is quoted, and its quote,
    // backslash and line feed are escaped, so the entry stays on one line.
    commands_log.info("Saved settings", {{"provider", "a\"b\\c\n"}, {"count", "3", false}});
    commands_log.warn("Disk nearly full");
    commands_log.error("Failed to save");

    // The time differs on each run, so it is matched by its shape, with six fractional digits, and
    // cut off; the rest of the line is compared exactly.
    const std::regex time_prefix(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z )");
    // Levels are aligned to the right in five characters, so INFO and WARN carry a leading blank
    // and ERROR does not.
    const std::pair<const char*, const char*> expected[] = {
        {"Saved settings", R"( INFO sessalink_desktop::commands: Saved settings provider="a\"b\\c\n" count=3)"},
        {"Disk nearly full", " WARN sessalink_desktop::commands: Disk nearly full"},
        {"Failed to save", "ERROR sessalink_desktop::commands: Failed to save"},
    };
    for (auto [message, rest] : expected) {
        const auto line = app_log_line_with(message);
        std::smatch time;
        ASSERT_TRUE(std::regex_search(line, time, time_prefix)) << line;
        EXPECT_EQ(line.substr(time.length()), rest);
    }
}

TEST(AppLog, DefaultFilterPassesInfoAndAboveForEveryTarget) {
    app_log_home();
    const Logger other{"some_library"};
    other.info("library info line");
    commands_log.debug("debug line that is filtered");
    EXPECT_TRUE(commands_log.enabled(LogLevel::info));
    EXPECT_FALSE(commands_log.enabled(LogLevel::debug));
    EXPECT_THAT(app_log_line_with("library info line"), HasSubstr(" INFO some_library: library info line"));
    // An empty string means that no line with this message was found.
    EXPECT_EQ(app_log_line_with("debug line that is filtered"), "");
}

TEST(AppLog, SpdlogDefaultLoggerReachesTheSameOutputs) {
    app_log_home();
    // Calls through spdlog's default logger name no target, so their lines appear under
    // sessalink_desktop.
    spdlog::warn("through the facade {}", 7);
    spdlog::debug("facade debug is filtered");
    EXPECT_THAT(app_log_line_with("through the facade 7"), HasSubstr(" WARN sessalink_desktop: through the facade 7"));
    EXPECT_EQ(app_log_line_with("facade debug is filtered"), "");
}

TEST(AppLog, ConsoleLinesHaveNoTargetAndAColouredLevel) {
    app_log_home();
    ::testing::internal::CaptureStdout();
    commands_log.info("console line");
    const auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("console line\n"));
    EXPECT_THAT(out, Not(HasSubstr("sessalink_desktop::commands")));
    // One blank separates the time from the level and the other pads INFO to five characters, so
    // the padding stays outside the colour.
    EXPECT_THAT(out, HasSubstr("Z  \x1b["));  // colour starts at the level word
}

TEST(AppLog, RotatesLikeThePerSourceFiles) {
    namespace fs = std::filesystem;
    const fs::path file = app_log_home() / ".sessalink" / "logs" / "app.log";
    commands_log.info("before the file is full");
    // The first line has to reach the file before its size is changed; if it were written later,
    // it could set off the rotation itself.
    flush_app_log();
    // Stretches the file to one byte past the limit without writing that much text, so the next
    // line finds it too large.
    fs::resize_file(file, log_rotation_bytes + 1);
    commands_log.info("first line of the new file");
    flush_app_log();
    // The old file keeps its exact size under the new name, so the line that set off the rotation
    // went into the fresh file and not into this one.
    EXPECT_EQ(fs::file_size(file.string() + ".1"), log_rotation_bytes + 1);
    const auto lines = app_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("first line of the new file"));
}

TEST(AppLog, InitialisingAgainKeepsTheFirstSetUp) {
    app_log_home();
    // A second initialisation reports success, and the line logged after it must still arrive in
    // the file of the first.
    EXPECT_TRUE(init_logging());
    commands_log.info("after second init");
    EXPECT_NE(app_log_line_with("after second init"), "");
}

}  // namespace
}  // namespace sessalink
