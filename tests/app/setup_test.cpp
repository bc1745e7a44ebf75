/*
 * Runs setup_app against a fake shell and checks what reaches that shell: the managed state, the
 * registered watcher and the emitted events. The fixture saves an enabled provider in a temporary
 * home and replaces both its project listing and its watcher start, so that the start-up finds
 * something to start. The replaced start publishes one session while it runs; its arrival at the
 * recording app handle shows that the subscribers came first. The other tests take away the main
 * window or make the database file impossible to open.
 */
#include "app/setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/connection.h"
#include "database/database_fixture.h"
#include "settings/provider_config.h"
#include "support/app_log_capture.h"
#include "support/fake_watcher.h"
#include "support/temp_home.h"
#include "support/text_files.h"
#include "support/wait_for.h"
#include "watchers/provider_dispatch.h"
#include "watchers/watcher_registry.h"
#include "watchers/watcher_startup.h"

namespace sessalink {
namespace {

// Keeps what setup_app hands over, so that a test can look at the state and the recorded events
// afterwards, even when the call has failed.
class FakeShell : public ShellSetup {
public:
    explicit FakeShell(bool has_main) : has_main_(has_main) {}
    AppHandlePtr app_handle() override { return app; }
    void manage(AppStatePtr managed) override { state = std::move(managed); }
    bool has_window(std::string_view label) const override { return has_main_ && label == "main"; }

    std::shared_ptr<testing::RecordingAppHandle> app = std::make_shared<testing::RecordingAppHandle>();
    AppStatePtr state;

private:
    bool has_main_;
};

// claude-code enabled with one project, and a start that publishes one session as a watcher would.
class SetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_log_home();  // the set-up's own logging then stays with the process-wide test log
        // A provider whose folder or projects are missing is passed over by the start-up, so the
        // folder is made here and lister_ supplies one project.
        std::filesystem::create_directories(home_.path() / ".claude");
        ASSERT_TRUE(save_provider_config("claude-code", {.enabled = true, .homeDirectory = "~/.claude"}));
    }

    // Polls until some recorded event has both this name and this payload. Other events may stand
    // before or after it; false means that the wait ran out.
    bool announced(FakeShell& shell, const std::string& event, const nlohmann::json& payload) {
        return testing::wait_for([&] {
            for (const auto& [name, value] : shell.app->events())
                if (name == event && value == payload) return true;
            return false;
        });
    }

    // Members are destroyed in reverse order, so the replaced scanners and start below are undone
    // before the temporary home goes. In the same way journal_ outlives start_, whose function
    // uses it.
    TempHome home_;
    ScopedProviderScanners lister_{"claude-code",
                                   {.list_projects = [](std::string_view) -> Result<std::vector<ProjectInfo>> {
                                       return std::vector<ProjectInfo>{{"demo", "demo", "t"}};
                                   }}};
    testing::WatcherJournal journal_ = std::make_shared<std::vector<std::string>>();
    ScopedWatcherStart start_{"claude-code",
                              [this](const std::vector<std::string>&, const std::shared_ptr<UploadQueue>&,
                                     const events::EventBus& bus) -> Result<WatcherHandle> {
                                  // Published before a handle exists that could be registered.
                                  auto published = bus.publish_event("claude-code", {.session_id = "during-start"});
                                  if (!published) return fail(published.error());
                                  return testing::fake_watcher_handle(journal_, "claude");
                              }};
};

TEST_F(SetupTest, StartsEverythingInOrderAndKeepsTheSettingsWatcher) {
    FakeShell shell(true);
    ASSERT_TRUE(setup_app(shell));
    ASSERT_TRUE(shell.state);
    EXPECT_NE(shell.state->watchers->lock().find("claude-code"), nullptr);
    // The subscribers were listening before the watchers started.
    EXPECT_TRUE(announced(shell, "session-updated", "during-start"));

    // The write comes after setup_app has returned, so the announcement needs a settings watcher
    // that outlives the call. The nullptr turns into a JSON null payload.
    write_text_file(home_.data_dir() / "config.json", "{}");
    EXPECT_TRUE(announced(shell, "config-changed", nullptr));
}

TEST_F(SetupTest, WithoutMainWindowFailsAfterTheWatchersStarted) {
    FakeShell shell(false);
    auto started = setup_app(shell);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Main window not found");
    ASSERT_TRUE(shell.state);
    EXPECT_NE(shell.state->watchers->lock().find("claude-code"), nullptr);

    write_text_file(home_.data_dir() / "config.json", "{}");
    // An absence shows only once the whole wait has run out, hence the limit of 700 ms. The
    // emptiness check goes first because back() on an empty container is undefined.
    EXPECT_FALSE(
        testing::wait_for([&] { return !shell.app->names().empty() && shell.app->names().back() == "config-changed"; },
                          std::chrono::milliseconds(700)));
}

TEST_F(SetupTest, ThePagesDatabaseOpenNamesWhyTheStartCouldNotOpenIt) {
    // Closed before the folder takes the file's place, so that the set-up meets the folder and not
    // a connection opened earlier.
    database::close_database();
    auto file = database::database_file_path();
    ASSERT_TRUE(file);
    std::filesystem::create_directories(*file);  // a folder where the database file belongs

    FakeShell shell(true);
    // The set-up succeeds despite the unusable database; the reason surfaces later, through
    // confirm_database_open.
    ASSERT_TRUE(setup_app(shell));

    auto open = confirm_database_open();
    ASSERT_FALSE(open);
    EXPECT_THAT(open.error(), ::testing::StartsWith("Failed to initialize database: "));
    // The bare prefix is not enough: a cause has to follow it.
    EXPECT_NE(open.error(), "Failed to initialize database: ");
}

}  // namespace
}  // namespace sessalink
