/*
 * Checks the built-in setup guides, first through the lookup function and then through the command
 * that serves them. Every guide must open with its heading and use CRLF throughout, and a name
 * outside the list must fail with an error that repeats it.
 */
#include <gtest/gtest.h>

#include "commands/router_call.h"
#include "commands/setup_instructions.h"

namespace sessalink::commands {
namespace {

TEST(SetupInstructionsTest, EachGuideStartsWithItsHeadingAndEndsEveryLineWithCrLf) {
    const std::vector<std::pair<std::string, std::string>> guides = {
        {"claude-code.md", "# Claude Code Setup"},
        {"codex.md", "# OpenAI Codex Setup"},
        {"cursor.md", "# Cursor CLI Setup"},
        {"gemini-code.md", "# Gemini Code Setup"},
        {"github-copilot.md", "# GitHub Copilot Setup"},
        {"opencode.md", "# OpenCode Setup"},
    };
    for (const auto& [name, heading] : guides) {
        auto text = setup_instructions(name);
        ASSERT_TRUE(text) << name;
        EXPECT_TRUE(text->starts_with(heading + "\r\n")) << name;
        EXPECT_TRUE(text->ends_with("\r\n")) << name;
        // Steps from one newline to the next and looks at the character before it. The text starts
        // with its heading, so the first newline is past index 0 and at - 1 stays in range.
        for (size_t at = text->find('\n'); at != std::string_view::npos; at = text->find('\n', at + 1))
            ASSERT_EQ((*text)[at - 1], '\r') << name << " at " << at;
    }
    // Searches for text beyond ASCII, which would not be found if its bytes had been changed on
    // the way in.
    EXPECT_NE(setup_instructions("gemini-code.md")->find("**⚠️ Without these settings"), std::string_view::npos);
}

TEST(SetupInstructionsTest, OnlyTheSixExactNamesAreKnown) {
    testing::RouterCaller call;
    auto gemini = call("load_setup_instructions_command", {{"fileName", "gemini-code.md"}});
    ASSERT_TRUE(gemini) << gemini.error();
    EXPECT_TRUE(gemini->get<std::string>().starts_with("# Gemini Code Setup\r\n"));

    // Near misses: a shortened name, another case, a leading space, a folder in front and a
    // missing extension. None is corrected to the guide it resembles.
    for (const char* name : {"copilot.md", "", "Codex.md", " codex.md", "x/codex.md", "codex"})
        EXPECT_EQ(call("load_setup_instructions_command", {{"fileName", name}}).error(),
                  std::string("Unknown setup instructions file: ") + name);
}

}  // namespace
}  // namespace sessalink::commands
