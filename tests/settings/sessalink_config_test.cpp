/*
 * Checks the single config.json record in the data folder of a temporary home: how it is read, how
 * it is written, and which modes the folder and file get. Most tests go through the fixture, which
 * writes a text and loads it, or saves a record and reads the bytes back. One test ends a forked
 * child in the middle of a save to show that the old file survives. The last test reads the same
 * record from a JSON value in memory, where errors carry no position.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "settings/sessalink_config.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink {
namespace {

namespace fs = std::filesystem;

// Unset fields are written as null, not left out, so an empty record still shows all seven keys.
constexpr const char* empty_compact =
    R"({"apiKey":null,"serverUrl":null,"username":null,"name":null,"avatarUrl":null,"tenantId":null,"tenantName":null})";

// Permission bits only: a regular file's 0100600 gives 0600. The record starts zeroed, so a failed
// stat gives 0, which matches none of the expected modes.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

class ConfigFile : public ::testing::Test {
protected:
    fs::path file() const { return home_.data_dir() / "config.json"; }
    std::string load_error(const std::string& text) {
        write_text_file(file(), text);
        auto config = load_config();
        return config ? "loaded" : config.error();
    }
    TempHome home_;
};

TEST_F(ConfigFile, MissingFileGivesEmptyRecordAndCreatesNoFile) {
    auto config = load_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(serialize_config(*config), empty_compact);
    EXPECT_TRUE(fs::is_directory(home_.data_dir()));
    // Owner access only, set by a load even though there is no file yet.
    EXPECT_EQ(mode_of(home_.data_dir()), 0700u);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConfigFile, AFolderWhoseModeCannotBeChangedStillReadsButIsNotSavedInto) {
    // Not even root may change the mode of a folder in /proc.
    fs::create_directory_symlink("/proc/self/fdinfo", home_.data_dir());
    // The linked folder has no config.json, so the load gives the empty record although the
    // folder's mode cannot be set; a save must stop at that same failure.
    auto config = load_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(serialize_config(*config), empty_compact);
    auto saved = save_config(*config);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Failed to restrict ")) << saved.error();
}

TEST_F(ConfigFile, SaveWritesNineLinePrivateFileAndLoadsBack) {
    // The quotes and the newline in the name must come back escaped, while ë stays as its own
    // UTF-8 bytes.
    SessalinkConfig config{.apiKey = "", .serverUrl = "https://sessalink.example", .name = "Zoë \"Z\"\n"};
    ASSERT_TRUE(save_config(config));
    EXPECT_EQ(read_text_file(file()), "{\n"
                                      "  \"apiKey\": \"\",\n"
                                      "  \"serverUrl\": \"https://sessalink.example\",\n"
                                      "  \"username\": null,\n"
                                      "  \"name\": \"Zoë \\\"Z\\\"\\n\",\n"
                                      "  \"avatarUrl\": null,\n"
                                      "  \"tenantId\": null,\n"
                                      "  \"tenantName\": null\n"
                                      "}");
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(load_config().value(), config);
}

TEST_F(ConfigFile, ReadingRulesAndMessages) {
    struct Case {
        std::string text, result;
    };
    for (const Case& c : {
             Case{"", "EOF while parsing a value at line 1 column 0"},
             Case{"  \n ", "EOF while parsing a value at line 2 column 1"},
             Case{"\xEF\xBB\xBF{}", "loaded"},
             Case{"\xEF\xBB\xBF\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
             Case{"{\"serverUrl\":5}", "invalid type: integer `5`, expected a string at line 1 column 14"},
             Case{"{\"name\":\"a\",\"name\":\"b\"}", "duplicate field `name` at line 1 column 18"},
             Case{"[]", "invalid type: sequence, expected struct SessalinkConfig at line 1 column 0"},
             Case{"{} x", "trailing characters at line 1 column 4"},
             Case{"{\"a\":1,}", "trailing comma at line 1 column 8"},
             Case{"{\"x\xff\":1}", "stream did not contain valid UTF-8"},
             Case{"{}\n  ", "loaded"},
             Case{"{\"ApiKey\":\"k\",\"extra\":{\"deep\":[1,{\"x\":null}]},\"apiKey\":null}", "loaded"},
         }) {
        EXPECT_EQ(load_error(c.text), c.result) << c.text;
    }
}

TEST_F(ConfigFile, UnknownKeysSkippedAndDroppedOnSave) {
    // Keys match by exact case, so ApiKey is unknown: its value does not reach apiKey, and the
    // next save drops it.
    write_text_file(file(), R"({"ApiKey":"x","tenantId":"t","apiKey":null})");
    auto config = load_config().value();
    EXPECT_EQ(config, SessalinkConfig{.tenantId = "t"});
    ASSERT_TRUE(save_config(config));
    EXPECT_EQ(read_text_file(file()).find("ApiKey"), std::string::npos);
}

TEST_F(ConfigFile, CrashDuringSaveLeavesOldFileWhole) {
    ASSERT_TRUE(save_config({.apiKey = "old-key"}));
    std::string before = read_text_file(file());
    pid_t child = ::fork();
    // After a failed fork, child would be -1, and waitpid would then wait for any child.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit ends the child without running destructors, so its copy of home_ cannot clean up
        // the folder the parent still checks. Status 3 tells this exit from the 0 of a save that
        // ran to its end.
        platform::testing::set_before_rename_hook([](const fs::path&) { ::_exit(3); });
        (void)save_config({.apiKey = "new-key", .username = "someone"});
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Without this check, a child that never reached the hook could leave the old file in place
    // and the test would prove nothing.
    ASSERT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(read_text_file(file()), before);
    EXPECT_EQ(load_config().value().apiKey, "old-key");
}

TEST(ConfigArgument, ReadsLikeTheFileWithoutPositions) {
    EXPECT_EQ(parse_config_arg(nlohmann::json()).error(), "invalid type: null, expected struct SessalinkConfig");
    // Each inner pair becomes an object member. The unknown list is skipped, and the null name
    // equals an unset one.
    auto config = parse_config_arg(nlohmann::json{{"apiKey", "k"}, {"other", {1, 2}}, {"name", nullptr}});
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, SessalinkConfig{.apiKey = "k"});
    EXPECT_EQ(parse_config_arg(nlohmann::json{{"username", true}}).error(),
              "invalid type: boolean `true`, expected a string");
    // Seven fields take indexes 0 to 6; 7 means no such field, and case counts here too.
    EXPECT_EQ(config_field_index("tenantName"), 6u);
    EXPECT_EQ(config_field_index("TenantName"), 7u);
}

}  // namespace
}  // namespace sessalink
