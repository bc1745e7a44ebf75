/*
 * Checks how per-provider JSON settings are read, saved and deleted under the data folder of a
 * temporary home. The fixture's helpers turn a load into a single string, so a test can compare a
 * record or an error message in the same way. The file tests cover defaults, error positions, odd
 * file types and the written layout, and the last test reads a JSON value held in memory, whose
 * errors carry no position. A load creates the providers folder, while a refused id leaves even
 * the data folder uncreated.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/provider_config.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink {
namespace {

namespace fs = std::filesystem;

class ProviderConfigFile : public ::testing::Test {
protected:
    fs::path providers() const { return home_.data_dir() / "providers"; }
    fs::path file() const { return providers() / "codex.json"; }
    // Gives the record in compact form or the error text, so one table column can hold both
    // outcomes.
    std::string load_result(const std::string& text) {
        write_text_file(file(), text);
        auto config = load_provider_config("codex");
        return config ? serialize_provider_config(*config) : config.error();
    }
    // Loads whatever already sits at file(); load_result would write to that path first, which a
    // FIFO or a link there must not get.
    std::string error_of_load() {
        auto config = load_provider_config("codex");
        return config ? "loaded" : config.error();
    }
    TempHome home_;
};

TEST_F(ProviderConfigFile, MissingFileGivesDefaultsAndWritesNothing) {
    auto config = load_provider_config("cursor");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(
        serialize_provider_config(*config),
        R"({"enabled":false,"homeDirectory":"","projectSelection":"ALL","selectedProjects":[],"lastScanned":null,"syncMode":"Nothing"})");
    // The load makes the folder but saves no defaults into it, so a missing file stays missing.
    EXPECT_TRUE(fs::is_directory(providers()));
    EXPECT_TRUE(fs::is_empty(providers()));
}

TEST_F(ProviderConfigFile, ReadingRulesAndMessages) {
    // Enough fields for a load to succeed, without braces so that a case can add members after
    // them.
    const std::string required =
        R"("enabled":true,"homeDirectory":"~/.codex","projectSelection":"all","selectedProjects":["a"])";
    struct Case {
        std::string text, result;
    };
    for (const Case& c : {
             // Columns count from 1 and stop at the character that settled the error. In the third
             // case the brace and the 91 characters of required end at column 92, and the 16 of
             // the syncMode member bring it to 108: an absent syncMode gets its default, but null
             // is an error. A missing field is known only at the closing brace, and the first one
             // in field order is named. The last case skips an unknown key with its nested value
             // and keeps "all" in lower case.
             Case{"{}", "missing field `enabled` at line 1 column 2"},
             Case{R"({"enabled":true,"projectSelection":"ALL"})", "missing field `homeDirectory` at line 1 column 41"},
             Case{"{" + required + R"(,"syncMode":null})", "invalid type: null, expected a string at line 1 column 108"},
             Case{R"({"enabled":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 17"},
             Case{R"({"selectedProjects":null})", "invalid type: null, expected a sequence at line 1 column 24"},
             Case{R"({"selectedProjects":[1]})", "invalid type: integer `1`, expected a string at line 1 column 22"},
             Case{R"({"enabled":true,"enabled":false})", "duplicate field `enabled` at line 1 column 25"},
             Case{R"({"selectedProjects":["a\u0000b"]})", "a path must not contain a NUL character at line 1 column 31"},
             Case{"{" + required + R"(,"level":{"x":[1]}})",
                  R"({"enabled":true,"homeDirectory":"~/.codex","projectSelection":"all","selectedProjects":["a"],"lastScanned":null,"syncMode":"Nothing"})"},
         }) {
        EXPECT_EQ(load_result(c.text), c.result) << c.text;
    }
}

// A settings file that is not a plain file fails its read with a clear error instead of blocking
// the start, filling memory or passing for a missing file; a byte order mark is passed over.
TEST_F(ProviderConfigFile, OnlyAPlainFileIsReadAndAByteOrderMarkIsPassedOver) {
    const std::string prefix = "Failed to read " + file().string() + ": ";
    fs::create_directories(providers());
    // Opening a FIFO to read normally blocks until a writer comes, so a loader that did so would
    // hang here rather than fail.
    ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
    EXPECT_EQ(error_of_load(), prefix + "not a regular file (a FIFO)");
    fs::remove(file());
    // /dev/zero never ends, so reading it through the link would not finish. The remove below
    // takes away the link, not the device.
    fs::create_symlink("/dev/zero", file());
    EXPECT_THAT(error_of_load(), ::testing::StartsWith(prefix + "not a regular file"));
    fs::remove(file());
    // A link to itself cannot be resolved; the load must report that and not fall back to
    // defaults.
    fs::create_symlink(file(), file());
    EXPECT_EQ(error_of_load(), prefix + "Too many levels of symbolic links");
    fs::remove(file());
    // Left without its closing brace, so the same text starts both the input and the expected
    // output, which goes on with the two defaulted fields.
    const std::string saved =
        R"({"enabled":true,"homeDirectory":"~/.codex","projectSelection":"all","selectedProjects":["a"])";
    EXPECT_EQ(load_result("\xEF\xBB\xBF" + saved + "}"), saved + R"(,"lastScanned":null,"syncMode":"Nothing"})");
}

TEST_F(ProviderConfigFile, SaveWritesPrettyFormAndLoadsBack) {
    ProviderConfig config{.enabled = true,
                          .homeDirectory = "~/.claude",
                          .projectSelection = "SELECTED",
                          .selectedProjects = {"web", "api"},
                          .syncMode = "Metrics Only"};
    ASSERT_TRUE(save_provider_config("claude-code", config));
    EXPECT_EQ(read_text_file(providers() / "claude-code.json"), "{\n"
                                                                "  \"enabled\": true,\n"
                                                                "  \"homeDirectory\": \"~/.claude\",\n"
                                                                "  \"projectSelection\": \"SELECTED\",\n"
                                                                "  \"selectedProjects\": [\n"
                                                                "    \"web\",\n"
                                                                "    \"api\"\n"
                                                                "  ],\n"
                                                                "  \"lastScanned\": null,\n"
                                                                "  \"syncMode\": \"Metrics Only\"\n"
                                                                "}");
    EXPECT_EQ(load_provider_config("claude-code").value(), config);

    // An empty list stays on one line as [], unlike the filled list above; the comma and newline
    // in the search text pin that.
    config.selectedProjects.clear();
    config.lastScanned = "2024-05-01T10:00:00Z";
    ASSERT_TRUE(save_provider_config("claude-code", config));
    EXPECT_NE(read_text_file(providers() / "claude-code.json").find("\"selectedProjects\": [],\n"), std::string::npos);
    EXPECT_EQ(load_provider_config("claude-code").value(), config);

    ASSERT_TRUE(delete_provider_config("claude-code"));
    EXPECT_FALSE(fs::exists(providers() / "claude-code.json"));
    EXPECT_TRUE(delete_provider_config("claude-code"));  // nothing to delete is no error
}

TEST_F(ProviderConfigFile, UnknownIdsRefusedBeforeAnyDiskAccess) {
    // The whole id must match, case included: "Codex" is refused, and so is a path that merely
    // begins with codex.
    for (const char* id : {"../x", "Codex", "", "codex/../../etc"}) {
        std::string expected = std::string("Unsupported provider: ") + id;
        EXPECT_EQ(load_provider_config(id).error(), expected);
        EXPECT_EQ(save_provider_config(id, {}).error(), expected);
        EXPECT_EQ(delete_provider_config(id).error(), expected);
        EXPECT_EQ(provider_config_path(id).error(), expected);
    }
    // A load with a known id creates folders, so their absence shows that the refusals came first.
    EXPECT_FALSE(fs::exists(home_.data_dir()));
}

TEST(ProviderConfigArgument, MissingEnabledWithoutPosition) {
    EXPECT_EQ(parse_provider_config_arg(nlohmann::json::object()).error(), "missing field `enabled`");
    // Indexes count from 0 in the order the fields are written, so the sixth field gives 5, and 6,
    // the number of fields, stands for an unknown name.
    EXPECT_EQ(provider_config_field_index("syncMode"), 5u);
    EXPECT_EQ(provider_config_field_index("other"), 6u);
}

}  // namespace
}  // namespace sessalink
