/*
 * Calls the account, provider-settings, folder-check and folder-opening commands by name through a
 * router caller and compares each reply or error text exactly. Arguments go in as JSON, and a
 * command with nothing to return answers null. The tests also look at the files under the data
 * folder, because a correct reply alone does not show what was written, left out or removed. Each
 * test has its own temporary home, so the order of calls matters within a test but not between
 * tests.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/router_call.h"
#include "support/scripted_opener.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::commands {
namespace {

namespace fs = std::filesystem;

class AccountCommandsTest : public ::testing::Test {
protected:
    // Declared before the caller, so the temporary home is in place when the caller is built and
    // is removed after it.
    TempHome home_;
    testing::RouterCaller call_;
};

TEST_F(AccountCommandsTest, AccountSettingsRoundTripAndClear) {
    const CommandValue nulls = {{"apiKey", nullptr},    {"serverUrl", nullptr}, {"username", nullptr},
                                {"name", nullptr},      {"avatarUrl", nullptr}, {"tenantId", nullptr},
                                {"tenantName", nullptr}};
    // With no file saved yet, loading succeeds and gives all seven keys as null.
    EXPECT_EQ(call_("load_config_command").value(), nulls);

    // The key `other` does not come back: the whole-object comparison below allows the seven known
    // keys and no more.
    EXPECT_EQ(call_("save_config_command", {{"config", {{"serverUrl", "https://s"}, {"other", 1}}}}).value(), nullptr);
    CommandValue expected = nulls;
    expected["serverUrl"] = "https://s";
    EXPECT_EQ(call_("load_config_command").value(), expected);
    // The mask keeps the nine read, write and execute bits; what remains must be exactly 0600,
    // with nothing for group or others.
    EXPECT_EQ(fs::status(home_.data_dir() / "config.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(call_("clear_config_command").value(), nullptr);
    EXPECT_EQ(call_("load_config_command").value(), nulls);

    write_text_file(home_.data_dir() / "config.json", "not json");
    // The `n` starts like `null`, so the parser gives up at the `o` in column 2. A damaged file is
    // an error, not the all-null settings of a missing one.
    EXPECT_EQ(call_("load_config_command").error(), "expected ident at line 1 column 2");
}

TEST_F(AccountCommandsTest, ProviderSettingsNameOnlyTheSixProviders) {
    auto defaults = call_("load_provider_config_command", {{"providerId", "codex"}});
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_EQ(*defaults, (CommandValue{{"enabled", false},
                                       {"homeDirectory", ""},
                                       {"projectSelection", "ALL"},
                                       {"selectedProjects", CommandValue::array()},
                                       {"lastScanned", nullptr},
                                       {"syncMode", "Nothing"}}));
    // Loading the defaults must not create the provider's file.
    EXPECT_FALSE(fs::exists(home_.data_dir() / "providers" / "codex.json"));

    // `syncMode` and `lastScanned` are left out on purpose: the load after the save must fill in
    // `Nothing` as the sync mode.
    const CommandValue config = {{"enabled", true},
                                 {"homeDirectory", "~/.codex"},
                                 {"projectSelection", "ALL"},
                                 {"selectedProjects", CommandValue::array()}};
    EXPECT_EQ(call_("save_provider_config_command", {{"providerId", "codex"}, {"config", config}}).value(), nullptr);
    EXPECT_EQ(call_("load_provider_config_command", {{"providerId", "codex"}}).value()["syncMode"], "Nothing");
    EXPECT_EQ(call_("delete_provider_config_command", {{"providerId", "codex"}}).value(), nullptr);
    // Deleting settings that are already gone succeeds as well.
    EXPECT_EQ(call_("delete_provider_config_command", {{"providerId", "codex"}}).value(), nullptr);

    // Joined to the providers folder, `../config` would name the account settings file,
    // `config.json`; the check after the loop shows that no such file appeared.
    for (const char* id : {"../config", "vscode"}) {
        EXPECT_EQ(call_("save_provider_config_command", {{"providerId", id}, {"config", config}}).error(),
                  std::string("Unsupported provider: ") + id);
        EXPECT_EQ(call_("load_provider_config_command", {{"providerId", id}}).error(),
                  std::string("Unsupported provider: ") + id);
        EXPECT_EQ(call_("scan_projects_command", {{"providerId", id}, {"directory", "/x"}}).error(),
                  std::string("Unsupported provider: ") + id);
    }
    EXPECT_FALSE(fs::exists(home_.data_dir() / "config.json"));

    // Unlike `syncMode`, `enabled` has no default, so a save without it is refused.
    CommandValue lacking = config;
    lacking.erase("enabled");
    EXPECT_EQ(call_("save_provider_config_command", {{"providerId", "codex"}, {"config", lacking}}).error(),
              "invalid args `config` for command `save_provider_config_command`: missing field `enabled`");
}

TEST_F(AccountCommandsTest, ProviderSettingsRefuseANulInTheirPaths) {
    const CommandValue config = {{"enabled", true},
                                 {"homeDirectory", "~/.claude"},
                                 {"projectSelection", "SELECTED"},
                                 {"selectedProjects", {"web"}}};
    CommandValue in_home = config;
    // The explicit length keeps the text beyond the NUL: 4 + 1 + 8 = 13 characters. Without it the
    // string would end at `/tmp`.
    in_home["homeDirectory"] = std::string("/tmp\0/.claude", 13);
    CommandValue in_project = config;
    in_project["selectedProjects"] = {"web", std::string("api\0x", 5)};
    // Each value has a NUL in just one field, so both fields are shown to be checked.
    for (const CommandValue& hostile : {in_home, in_project}) {
        EXPECT_EQ(call_("save_provider_config_command", {{"providerId", "claude-code"}, {"config", hostile}}).error(),
                  "invalid args `config` for command `save_provider_config_command`: "
                  "a path must not contain a NUL character")
            << hostile.dump();
    }
    EXPECT_FALSE(fs::exists(home_.data_dir() / "providers" / "claude-code.json"));
}

TEST_F(AccountCommandsTest, DirectoryCheckExpandsOnlyALeadingTilde) {
    write_text_file(home_.path() / "file.txt", "x");
    fs::create_directories(home_.path() / "dir");
    struct Case {
        std::string path;
        bool exists;
    };
    // A plain file counts as existing too. `~root-nobody/dir` is not taken as another user's home,
    // and an empty path does not exist.
    const std::vector<Case> cases = {
        {"~", true},
        {"~/dir", true},
        {(home_.path() / "file.txt").string(), true},
        {"~/missing", false},
        {"~root-nobody/dir", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call_("check_directory_exists", {{"path", c.path}}).value(), c.exists) << c.path;
}

TEST_F(AccountCommandsTest, OpeningAFolderHandsItsUriToTheDesktopAndAMissingOneIsAnError) {
    // The script writes to a temporary name and then renames it, so whoever waits for `args` never
    // reads a half-written file.
    const std::string recorder = "printf '%s\\n' \"$@\" > \"$OUT/args.tmp\" && mv \"$OUT/args.tmp\" \"$OUT/args\"";
    write_text_file(home_.path() / "a b" / "notes.txt", "x");
    {
        testing::ScriptedOpener opener(recorder);
        EXPECT_EQ(call_("open_folder_in_os", {{"path", (home_.path() / "a b" / "notes.txt").string()}}).value(), nullptr);
        // For a file, its parent folder is opened: `notes.txt` is dropped and the space in `a b`
        // becomes `%20`. The final line feed comes from `printf`.
        EXPECT_EQ(opener.wait_for("args"), "file://" + (home_.path() / "a%20b").string() + "\n");
    }
    EXPECT_EQ(call_("open_folder_in_os", {{"path", (home_.path() / "gone").string()}}).error(),
              "Failed to open folder: No such folder: " + (home_.path() / "gone").string());
}

}  // namespace
}  // namespace sessalink::commands
