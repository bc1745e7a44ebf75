/*
 * Saves and loads the project registry, a JSON file that maps a project's hash to its folder, name
 * and last-seen time. Loading is strict about missing, repeated and wrongly typed fields but
 * passes over unknown keys, while saving writes one fixed layout. Saved files are compared as
 * whole texts, with lastSeen taken from the entries, as it differs from run to run.
 */
#include "providers/gemini/registry.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::gemini {
namespace {

// GoogleTest builds a new fixture, and with it a new home, for each test, so no registry file is
// carried from one to the next.
class GeminiRegistryTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return home_.data_dir() / "providers" / "gemini-code-projects.json"; }

    TempHome home_;
};

TEST_F(GeminiRegistryTest, AMissingFileIsAnEmptyRegistryAndSavesInThePrettyForm) {
    auto empty = load_gemini_registry();
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->projects.empty());
    ASSERT_TRUE(save_gemini_registry(*empty));
    EXPECT_EQ(read_text_file(file()), "{\n  \"projects\": {}\n}");

    GeminiProjectRegistry registry;
    // Adding a hash again replaces its entry, so three calls leave two entries and b ends up with
    // `/work/b`. b is added before a, yet the file lists a first.
    add_gemini_registry_entry(registry, "b", "/old", "old");
    add_gemini_registry_entry(registry, "a", "/work/\"a\"", "a");
    add_gemini_registry_entry(registry, "b", "/work/b", "b");
    EXPECT_EQ(registry.projects.size(), 2u);
    ASSERT_TRUE(save_gemini_registry(registry));
    const std::string seen = registry.projects["a"].last_seen;
    // The fraction of a second is absent or has 3, 6 or 9 digits, and the offset is written as
    // +00:00, not as Z.
    EXPECT_TRUE(std::regex_match(seen, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << seen;
    EXPECT_EQ(read_text_file(file()), "{\n  \"projects\": {\n"
                                      "    \"a\": {\n      \"cwd\": \"/work/\\\"a\\\"\",\n      \"name\": \"a\",\n"
                                      "      \"lastSeen\": \"" +
                                          seen +
                                          "\"\n    },\n"
                                          "    \"b\": {\n      \"cwd\": \"/work/b\",\n      \"name\": \"b\",\n"
                                          "      \"lastSeen\": \"" +
                                          registry.projects["b"].last_seen +
                                          "\"\n    }\n"
                                          "  }\n}");
    auto loaded = load_gemini_registry();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->projects, registry.projects);
}

TEST_F(GeminiRegistryTest, LoadFollowsTheReadingRules) {
    struct Case {
        std::string text;
        std::string error;  // empty: loads
    };
    // Columns again tell where the fault shows: the missing lastSeen at the entry's closing brace
    // (45), the wrong name after the 5 (42), the repeated key at its end (27).
    const std::vector<Case> cases = {
        {"{}", "missing field `projects` at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"projects": {}})", ""},
        {R"({"projects": {"h": {"cwd": "/a", "name": "a"}}})", "missing field `lastSeen` at line 1 column 45"},
        {R"({"projects": {"h": {"cwd": "/a", "name": 5, "lastSeen": "t"}}})",
         "invalid type: integer `5`, expected a string at line 1 column 42"},
        {R"({"projects": {}, "projects": {}})", "duplicate field `projects` at line 1 column 27"},
        {R"({"v": 1, "projects": {"h": {"cwd": "/a", "name": "a", "lastSeen": "t", "x": [1]},
             "h": {"cwd": "/b", "name": "b", "lastSeen": "u"}}})",
         ""},
    };
    for (const Case& c : cases) {
        write_text_file(file(), c.text);
        auto loaded = load_gemini_registry();
        if (c.error.empty()) {
            // The message is built only if the check fails, so error() is not read from a loaded
            // registry.
            EXPECT_TRUE(loaded) << c.text << ": " << loaded.error();
        } else {
            ASSERT_FALSE(loaded) << c.text;
            EXPECT_EQ(loaded.error(), c.error);
        }
    }
    // Reads the file that the last case left behind, so that case must stay last. Of its two
    // entries for h the later one replaces the earlier as a whole.
    auto later_wins = load_gemini_registry();
    ASSERT_TRUE(later_wins);
    EXPECT_EQ(later_wins->projects.at("h"), (GeminiProjectEntry{"/b", "b", "u"}));
    ASSERT_TRUE(save_gemini_registry(*later_wins));
    // Unknown keys are not kept in memory, so a load followed by a save drops them from the file.
    EXPECT_EQ(read_text_file(file()).find("\"v\""), std::string::npos);
}

}  // namespace
}  // namespace sessalink::providers::gemini
