/*
 * Checks the listing of a project's .claude folder and the reading of front matter at the top of a
 * Markdown file. The scan sorts its findings into commands, skills, configuration and other files,
 * and the JSON made from them is compared field by field. Front matter counts only for commands
 * and skills, so the parser's edge cases are tested apart from the scan.
 */
#include "project_files/claude_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink {
namespace {

namespace fs = std::filesystem;

TEST(ClaudeFilesTest, ListsCommandsSkillsConfigurationAndOtherMarkdownInKindOrder) {
    TempDir dir;
    const fs::path claude = dir.path() / ".claude";
    write_text_file(claude / "commands" / "a.md", "---\nname: review\ndescription: \"Review the diff\"\n---\nBody\n");
    // Commands are taken only from the commands folder itself and only with a lower-case .md
    // ending; a skill is a SKILL.md exactly one folder below skills. The files marked "not listed"
    // and "no skill file" each miss one of these.
    write_text_file(claude / "commands" / "sub" / "x.md", "not listed");
    write_text_file(claude / "commands" / "upper.MD", "not listed");
    write_text_file(claude / "skills" / "s1" / "SKILL.md", "---\nname: 's1'\n---\n");
    write_text_file(claude / "skills" / "s2" / "README.md", "no skill file");
    write_text_file(claude / "skills" / "loose.md", "not listed");
    write_text_file(claude / "settings.json", "{}");
    // Has valid front matter on purpose: its metadata must still be null, since the file is
    // neither a command nor a skill.
    write_text_file(claude / "notes.md", "---\nname: ignored\n---\n");

    auto files = scan_claude_files_dir(dir.path().string());
    ASSERT_TRUE(files.has_value()) << files.error();
    const auto json = claude_files_json(*files);
    ASSERT_EQ(json.size(), 4u);
    // A null in place of the whole metadata means that the kind has none, while a null description
    // inside the object means that the front matter didn't give one.
    const std::vector<std::tuple<std::string, std::string, nlohmann::ordered_json>> expected = {
        {".claude/commands/a.md", "command", {{"name", "review"}, {"description", "Review the diff"}}},
        {".claude/skills/s1/SKILL.md", "skill", {{"name", "s1"}, {"description", nullptr}}},
        {".claude/settings.json", "config", nullptr},
        {".claude/notes.md", "other", nullptr},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [relative, kind, metadata] = expected[i];
        EXPECT_EQ(json[i]["relative_path"], relative);
        EXPECT_EQ(json[i]["file_type"], kind);
        EXPECT_EQ(json[i]["metadata"], metadata) << relative;
    }
    std::vector<std::string> keys;
    // ordered_json keeps keys in the order of insertion, so this fixes the order in the output as
    // well as the names.
    for (const auto& [key, value] : json[1].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"file_name", "file_path", "relative_path", "content", "size", "file_type",
                                              "metadata"}));
    EXPECT_EQ(json[1]["file_name"], "SKILL.md");
}

TEST(ClaudeFilesTest, MissingFolderIsEmptyAndAFileInItsPlaceFails) {
    TempDir dir;
    // A project without a .claude folder is a normal case and gives an empty list, not an error.
    EXPECT_TRUE(scan_claude_files_dir(dir.path().string())->empty());
    write_text_file(dir.path() / ".claude", "x");
    EXPECT_EQ(scan_claude_files_dir(dir.path().string()).error(),
              ".claude exists but is not a directory: " + (dir.path() / ".claude").string());
}

TEST(FrontMatterTest, NameAndDescriptionBetweenTheDashLines) {
    struct Case {
        std::string content;
        std::optional<SkillMetadata> metadata;
    };
    // The dash lines may have spaces and a carriage return around them. A value starts after the
    // first colon, so "name: a: b" gives "a: b"; the last of two equal keys wins, and "Name" isn't
    // "name". Repeated double quotes at the ends are all removed, but inside single quotes the
    // double ones stay. A closed block without known keys gives empty metadata, not nullopt.
    const std::vector<Case> cases = {
        {"no front matter\n", std::nullopt},
        {"", std::nullopt},
        {"---\nname: x\n", std::nullopt},  // never closed
        {" --- \r\nname: a: b\r\n---\r\n", SkillMetadata{"a: b", std::nullopt}},
        {"---\nname: \" spaced \"\nname: later\ndescription: '\"mixed\"'\n---\n", SkillMetadata{"later", "\"mixed\""}},
        {"---\ndescription: \"\" keep \"\"\nName: other case\n---\n", SkillMetadata{std::nullopt, " keep "}},
        {"---\nno colon here\n---\n", SkillMetadata{}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_front_matter(c.content), c.metadata) << c.content;
    // Spaces are trimmed before the quotes come off, so those inside the quotes survive.
    EXPECT_EQ(parse_front_matter("---\nname: \" spaced \"\n---\n")->name, " spaced ");
}

}  // namespace
}  // namespace sessalink
