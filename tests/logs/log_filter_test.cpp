/*
 * Turns filter texts into level filters and asks them about a level and a target. The strict
 * parser refuses a text as a whole for one bad directive, while the lenient builder drops the bad
 * ones and lets only errors through when nothing usable is left.
 */
#include "logs/log_filter.h"

#include <gtest/gtest.h>

namespace sessalink {
namespace {

constexpr std::string_view commands = "sessalink_desktop::commands";
constexpr std::string_view watcher = "sessalink_desktop::providers::cursor::watcher";

struct Case {
    const char* directives;
    LogLevel level;
    std::string_view target;
    bool allowed;
};

TEST(LevelFilter, MostSpecificMatchingDirectiveDecides) {
    // A bare level applies to all targets, a bare target passes at every level, and target=level
    // also covers the targets below it. With "warn,sessalink_desktop::commands=debug", a debug
    // line of commands::x passes, but an info line of the watcher is measured against warn and
    // refused. Without a bare level, unlisted targets get nothing, not even errors. Of two bare
    // levels the later one counts, so "debug, info" refuses debug.
    const Case cases[] = {
        {"info", LogLevel::info, commands, true},
        {"info", LogLevel::warn, "anything", true},
        {"info", LogLevel::error, "", true},
        {"info", LogLevel::debug, commands, false},
        {"INFO", LogLevel::debug, commands, false},
        {"4", LogLevel::debug, commands, true},
        {"warn,sessalink_desktop::commands=debug", LogLevel::debug, commands, true},
        {"warn,sessalink_desktop::commands=debug", LogLevel::debug, "sessalink_desktop::commands::x", true},
        {"warn,sessalink_desktop::commands=debug", LogLevel::info, watcher, false},
        {"warn,sessalink_desktop::commands=debug", LogLevel::warn, watcher, true},
        {"sessalink_desktop=trace", LogLevel::error, "other", false},
        {"sessalink_desktop::providers", LogLevel::trace, watcher, true},
        {"trace,sessalink_desktop::providers=off", LogLevel::error, watcher, false},
        {"debug, info", LogLevel::debug, commands, false},
        {"info,,", LogLevel::info, commands, true},
    };
    for (const auto& c : cases) {
        auto filter = parse_level_filter(c.directives);
        ASSERT_TRUE(filter) << c.directives;
        EXPECT_EQ(filter->allows(c.level, c.target), c.allowed) << c.directives << " / " << c.target;
    }
}

TEST(LevelFilter, StrictParsingRefusesAnyInvalidDirective) {
    // Empty parts are skipped, as in "info,,", but at least one directive has to remain. The
    // exclamation mark in "loud!" matters, because a plain word could pass as the name of a
    // target.
    for (const char* text : {"", " , ", "loud!", "info,commands=loud", "=info", "a b=info", "x=info=debug"})
        EXPECT_FALSE(parse_level_filter(text)) << text;
}

TEST(LevelFilter, LenientBuildSkipsInvalidDirectivesAndFallsBackToErrorsOnly) {
    // The part "commands=loud" is dropped for its unknown level, and "debug" remains as the level
    // for all targets.
    auto kept = build_env_filter("commands=loud,debug");
    EXPECT_TRUE(kept.allows(LogLevel::debug, commands));

    for (const char* text : {"", "nonsense!"}) {
        auto fallback = build_env_filter(text);
        EXPECT_TRUE(fallback.allows(LogLevel::error, commands)) << text;
        EXPECT_FALSE(fallback.allows(LogLevel::warn, commands)) << text;
    }
}

}  // namespace
}  // namespace sessalink
