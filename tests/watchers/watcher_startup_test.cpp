/*
 * Checks which provider watchers start with the app, which projects they are given and what the
 * start-up logs. The fixture saves settings in a temporary home, puts in fake project listers and
 * watcher starts, runs the start-up and compares the registry, the recorded projects and the log.
 * The later tests hold a start or stop on a promise to show that the start-up and other providers'
 * switches go on meanwhile. The log outlives a single test, so each test reads only the lines
 * added after its set-up.
 */
#include "watchers/watcher_startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>

#include "settings/provider_config.h"
#include "support/app_log_capture.h"
#include "support/fake_watcher.h"
#include "support/temp_home.h"
#include "support/test_app_state.h"
#include "support/text_files.h"
#include "support/wait_for.h"
#include "watchers/provider_dispatch.h"

namespace sessalink {
namespace {

using Lines = std::vector<std::string>;

// The leading space belongs to the level, which is padded to five characters: " INFO" beside
// "ERROR".
const std::string loaded = " INFO sessalink_desktop::commands: Configuration loaded and set for upload queue";

class WatcherStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_log_home();
        // Lines up to here come from earlier tests; startup_lines() begins after them.
        first_line_ = app_log_lines().size();
        home_.emplace();
    }

    void configure(const std::string& provider_id, const ProviderConfig& config) {
        ASSERT_TRUE(save_provider_config(provider_id, config));
    }
    // Gives an absolute path below the temporary home, ready to be used as a homeDirectory.
    std::string existing_folder(const std::string& name) {
        auto folder = home_->path() / name;
        std::filesystem::create_directories(folder);
        return folder.string();
    }
    // The result is captured by value, so each call of the lister gives the same list or the same
    // failure.
    void list_projects(const std::string& provider_id, Result<std::vector<ProjectInfo>> projects) {
        listers_.emplace_back(std::make_unique<ScopedProviderScanners>(
            provider_id, ProviderScanners{.list_projects = [projects](std::string_view) { return projects; }}));
    }
    // Records the projects each start gets; fails with `error` when one is given.
    void fake_start(const std::string& provider_id, const std::optional<std::string>& error = std::nullopt) {
        starts_.emplace_back(std::make_unique<ScopedWatcherStart>(
            provider_id,
            [this, provider_id, error](std::vector<std::string> projects, const std::shared_ptr<UploadQueue>&,
                                       const events::EventBus&) -> Result<WatcherHandle> {
                // Recorded before a failure is returned, so refused starts are seen too. Even an
                // empty list makes an entry, so an empty started_ means that no fake start was
                // called.
                started_[provider_id] = std::move(projects);
                if (error) return fail(*error);
                return testing::fake_watcher_handle(journal_, provider_id);
            }));
    }

    // The tests using this compare the registry and log straight after it returns, so they rely on
    // the starts being finished by then.
    void run() { auto_start_provider_watchers(*state_); }

    // This test's lines of the start-up, without their times.
    Lines startup_lines() {
        Lines lines;
        auto all = app_log_lines();
        for (std::size_t i = first_line_; i < all.size(); ++i) {
            // Other parts of the app write to the same log; only lines with this target count.
            if (all[i].find("sessalink_desktop::commands:") == std::string::npos) continue;
            // Cuts the time and the one space after it: a time followed by "  INFO" leaves "
            // INFO", with the padding kept.
            lines.push_back(all[i].substr(all[i].find(' ') + 1));
        }
        return lines;
    }
    // Gives the ids in the order of the provider table, not in the order of starting, so the
    // expected lists do not depend on timing.
    std::vector<std::string> registered() {
        std::vector<std::string> ids;
        auto entries = state_->watchers->lock();
        for (const auto& provider : provider_descriptions())
            if (entries.find(provider.id)) ids.push_back(std::string(provider.id));
        return ids;
    }

    std::size_t first_line_ = 0;
    // Optional so that SetUp can create it after the log calls; a plain member would exist before
    // SetUp runs.
    std::optional<TempHome> home_;
    AppStatePtr state_ = testing::test_app_state();
    testing::WatcherJournal journal_ = std::make_shared<std::vector<std::string>>();
    std::map<std::string, std::vector<std::string>> started_;
    // A fake lister or start stays in force as long as its entry lives here; clearing the vector
    // ends it in the middle of a test.
    std::vector<std::unique_ptr<ScopedProviderScanners>> listers_;
    std::vector<std::unique_ptr<ScopedWatcherStart>> starts_;
};

TEST_F(WatcherStartupTest, WithoutSettingsNothingStartsAndOnlyTheAccountLineIsLogged) {
    // Fakes for the whole table, so a start that should not happen is recorded instead of running
    // a real watcher.
    for (const auto& provider : provider_descriptions()) fake_start(std::string(provider.id));
    run();
    EXPECT_EQ(startup_lines(), Lines{loaded});
    EXPECT_TRUE(started_.empty());
    // A missing config.json still gives the queue a configuration; only an unreadable one leaves
    // it without, as a later test shows.
    EXPECT_TRUE(state_->upload_queue->config_snapshot().has_value());
}

TEST_F(WatcherStartupTest, SkipsSilentlyWhatIsOffOrUnreadable) {
    // The folder exists, so the switch alone keeps this provider from starting.
    configure("claude-code", {.enabled = false, .homeDirectory = existing_folder("assistant")});
    // Settings that cannot be parsed count as switched off and add no line to the log.
    write_text_file(home_->data_dir() / "providers" / "opencode.json", "{ not json");
    for (const auto& provider : provider_descriptions()) fake_start(std::string(provider.id));

    run();
    EXPECT_EQ(startup_lines(), Lines{loaded});
    EXPECT_TRUE(started_.empty());
}

// With every project chosen and none found yet, only a watcher that watches the projects it is given
// cannot start; the others watch their whole folder. No project picked by hand starts none, silently.
TEST_F(WatcherStartupTest, NoProjectsToWatchStopsOnlyAWatcherOfTheGivenProjectsAndSaysSo) {
    const std::string home = existing_folder("assistant");
    existing_folder(".cursor/chats");
    for (const auto& provider : provider_descriptions()) {
        const std::string id(provider.id);
        // Chosen by hand, but with no selectedProjects, so the project listed below must not be
        // taken instead.
        configure(id, {.enabled = true, .homeDirectory = home, .projectSelection = "SELECTED"});
        list_projects(id, std::vector<ProjectInfo>{{"p", "h", "t"}});
        fake_start(id);
    }
    run();
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(startup_lines(), Lines{loaded});

    // The second run is compared by itself, without the lines of the first.
    first_line_ = app_log_lines().size();
    // Ends the listers that gave one project before the empty ones are put in.
    listers_.clear();
    // Only these two are saved anew, with the default selection; the others keep their empty
    // hand-made one and stay silent.
    configure("codex", {.enabled = true, .homeDirectory = home});
    configure("gemini-code", {.enabled = true, .homeDirectory = home});
    for (const auto& provider : provider_descriptions())
        list_projects(std::string(provider.id), std::vector<ProjectInfo>{});
    run();
    // Looking up a missing key would give an empty list as well; the registry check below proves
    // that the start took place.
    EXPECT_EQ(started_["codex"], Lines{});
    EXPECT_EQ(registered(), Lines{"codex"});
    EXPECT_EQ(startup_lines(), (Lines{
                                   loaded,
                                   " INFO sessalink_desktop::commands: Codex watcher started automatically",
                                   " WARN sessalink_desktop::commands: Cannot start watcher: no projects to watch "
                                   "provider=\"gemini-code\"",
                               }));
}

TEST_F(WatcherStartupTest, MissingFoldersAreLoggedWithProviderAndDirectory) {
    // An empty home is reported like a missing folder, with nothing after "directory=".
    configure("claude-code", {.enabled = true, .homeDirectory = ""});
    configure("opencode", {.enabled = true, .homeDirectory = "~/no-opencode"});
    // The Cursor check looks at the fixed chats folder, not at the configured home.
    configure("cursor", {.enabled = true, .homeDirectory = existing_folder(".cursor")});
    for (const auto& provider : provider_descriptions()) fake_start(std::string(provider.id));

    run();
    const std::string missing = "ERROR sessalink_desktop::commands: Cannot start watcher: directory does not exist";
    // The directory is logged as configured, with its '~', except for Cursor, whose fixed chats
    // folder appears as a full path. The lines follow the order of the provider table.
    EXPECT_EQ(startup_lines(),
              (Lines{
                  loaded,
                  missing + " provider=\"claude-code\" directory=",
                  missing + " provider=\"opencode\" directory=~/no-opencode",
                  missing + " provider=\"cursor\" directory=" + (home_->path() / ".cursor/chats").string(),
              }));
    EXPECT_TRUE(started_.empty());
}

TEST_F(WatcherStartupTest, WatchersGetTheSelectionKeysOrTheStoredSelection) {
    // A file at the home path counts as present.
    write_text_file(home_->path() / "claude-file", "");
    // The '~' has to be expanded before the check, or the file would not be found.
    configure("claude-code", {.enabled = true, .homeDirectory = "~/claude-file"});
    // A stored selection wins over the listing even when the mode is "all". It is passed on in its
    // stored order, including a name that no listing contains.
    configure("codex", {.enabled = true,
                        .homeDirectory = "~/.codex",
                        .projectSelection = "all",
                        .selectedProjects = {"zeta", "not-listed", "alpha"}});
    configure("gemini-code", {.enabled = true, .homeDirectory = "~/.gemini"});
    const std::vector<ProjectInfo> listed{{"Beta", "hash-b", "t"}, {"Alpha", "hash-a", "t"}};
    for (const char* id : {"claude-code", "codex", "gemini-code"}) {
        list_projects(id, listed);
        fake_start(id);
    }

    run();
    // Without a stored selection the listed projects are all taken, in the lister's order: Beta
    // stays before Alpha.
    EXPECT_EQ(started_["claude-code"], (Lines{"Beta", "Alpha"}));
    EXPECT_EQ(started_["codex"], (Lines{"zeta", "not-listed", "alpha"}));
    // Gemini is given the second field of each project, "hash-b" for Beta, where the others get
    // the name.
    EXPECT_EQ(started_["gemini-code"], (Lines{"hash-b", "hash-a"}));
    EXPECT_EQ(registered(), (Lines{"claude-code", "codex", "gemini-code"}));
    EXPECT_EQ(startup_lines(), (Lines{
                                   loaded,
                                   " INFO sessalink_desktop::commands: Claude Code watcher started automatically",
                                   " INFO sessalink_desktop::commands: Codex watcher started automatically",
                                   " INFO sessalink_desktop::commands: Gemini Code watcher started automatically",
                               }));
}

TEST_F(WatcherStartupTest, AFailingProviderIsLoggedAndTheNextOneFollows) {
    // The unreadable account settings must not keep the watchers from starting.
    write_text_file(home_->data_dir() / "config.json", "{");
    const std::string home = existing_folder("assistant");
    for (const auto& provider : provider_descriptions())
        configure(std::string(provider.id), {.enabled = true, .homeDirectory = home});
    existing_folder(".cursor/chats");
    const std::vector<ProjectInfo> one{{"p", "h", "t"}};
    // A failed listing ends this provider's turn before its start, so it needs no fake start.
    list_projects("claude-code", fail("no projects folder"));
    list_projects("opencode", one);  // its own start refuses the missing storage folder
    list_projects("codex", one);
    fake_start("codex", "boom");
    list_projects("github-copilot", one);
    fake_start("github-copilot");
    list_projects("cursor", fail("Cursor chats directory not found: x"));
    list_projects("gemini-code", one);
    fake_start("gemini-code");

    run();
    const std::string error = "ERROR sessalink_desktop::commands: ";
    // One line for the account and one for each provider in table order, whether its listing
    // failed, its start failed or it started.
    EXPECT_EQ(startup_lines(),
              (Lines{
                  error + "Failed to load configuration for upload queue",
                  error + "Failed to scan Claude Code projects error=no projects folder",
                  error + "Failed to start OpenCode watcher error=OpenCode storage directory does not exist: " +
                      (std::filesystem::path(home) / "storage").string(),
                  error + "Failed to start Codex watcher error=boom",
                  " INFO sessalink_desktop::commands: GitHub Copilot watcher started automatically",
                  error + "Failed to scan Cursor projects error=Cursor chats directory not found: x",
                  " INFO sessalink_desktop::commands: Gemini Code watcher started automatically",
              }));
    EXPECT_EQ(registered(), (Lines{"github-copilot", "gemini-code"}));
    // After the failed load the queue is left with no configuration, not with a default one.
    EXPECT_FALSE(state_->upload_queue->config_snapshot().has_value());
}

// The page must not wait for a provider whose start lists its whole storage.
TEST_F(WatcherStartupTest, TheStartUpReturnsBeforeAStartThatListsTheWholeStorage) {
    const std::string home = existing_folder("assistant");
    const std::vector<ProjectInfo> one{{"p", "h", "t"}};
    for (const char* id : {"claude-code", "opencode"}) {
        configure(id, {.enabled = true, .homeDirectory = home});
        list_projects(id, one);
    }
    fake_start("claude-code");
    std::promise<void> release;
    // The future is shared because the start function must be copyable to be stored, and a plain
    // future can only be moved.
    const ScopedWatcherStart listing_start(
        "opencode",
        [this, released = release.get_future().share()](std::vector<std::string>, std::shared_ptr<UploadQueue>,
                                                        events::EventBus) -> Result<WatcherHandle> {
            released.wait_for(std::chrono::seconds(30));  // a start-up that waits for it fails, not hangs
            return testing::fake_watcher_handle(journal_, "opencode");
        });

    auto_start_provider_watchers(*state_, BackgroundStarts::after_others);
    // The other start is still held at this point, so the call above came back without it.
    EXPECT_EQ(registered(), Lines{"claude-code"});
    release.set_value();
    const Lines all_started{loaded, " INFO sessalink_desktop::commands: Claude Code watcher started automatically",
                            " INFO sessalink_desktop::commands: OpenCode watcher started automatically"};
    // The held start finishes on another thread, so its line has to be waited for.
    EXPECT_TRUE(testing::wait_for([&] { return startup_lines() == all_started; }));
    // Read once without waiting, which counts on a watcher being registered before its line is
    // logged.
    EXPECT_EQ(registered(), (Lines{"claude-code", "opencode"}));
}

// Saving a switch meanwhile neither waits for the background start nor starts its provider twice.
TEST_F(WatcherStartupTest, SwitchesSavedDuringABackgroundStartDoNotWaitForIt) {
    const std::string home = existing_folder("assistant");
    const std::vector<ProjectInfo> one{{"p", "h", "t"}};
    for (const char* id : {"claude-code", "opencode"}) list_projects(id, one);
    configure("opencode", {.enabled = true, .homeDirectory = home});
    fake_start("claude-code");
    // Tells the test that the start is really running; without it the switches below could come
    // too early and prove nothing.
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<int> opencode_starts = 0;
    const ScopedWatcherStart blocked_start(
        "opencode",
        [&, released = release.get_future().share()](std::vector<std::string>, std::shared_ptr<UploadQueue>,
                                                     events::EventBus) -> Result<WatcherHandle> {
            // Only the first call may set the promise, since setting it twice throws; a second
            // start is then reported by the count at the end.
            if (opencode_starts++ == 0) entered.set_value();
            released.wait_for(std::chrono::seconds(30));  // a switch that waits for it fails, not hangs
            return testing::fake_watcher_handle(journal_, "opencode");
        });

    auto_start_provider_watchers(*state_, BackgroundStarts::after_others);
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Saved only now, so the start-up itself has not started this provider.
    configure("claude-code", {.enabled = true, .homeDirectory = home});
    // Runs on its own thread so that a blocked switch shows as a timeout. The limit of 20 seconds
    // is shorter than the 30 for which the start is held, so a switch that waits for the start
    // fails the check.
    auto switches = std::async(std::launch::async, [&] {
        follow_provider_enabled("claude-code", *state_);
        follow_provider_enabled("opencode", *state_);  // switched on again while its start runs
    });
    EXPECT_EQ(switches.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The second switch neither registered the held provider nor waited for it.
    EXPECT_EQ(registered(), Lines{"claude-code"});

    release.set_value();
    switches.wait();
    EXPECT_TRUE(testing::wait_for([&] { return registered() == Lines{"claude-code", "opencode"}; }));
    // Switching on during the running start joined that start and did not begin another.
    EXPECT_EQ(opencode_starts, 1);
}

// A long start of one provider (Cursor imports every chat) keeps no other provider's switch waiting.
TEST_F(WatcherStartupTest, AStartInProgressDoesNotHoldUpAnotherProvidersStartOrStop) {
    const std::string home = existing_folder("assistant");
    existing_folder(".cursor/chats");
    const std::vector<ProjectInfo> one{{"p", "h", "t"}};
    for (const char* id : {"claude-code", "cursor", "codex"}) {
        configure(id, {.enabled = true, .homeDirectory = home});
        list_projects(id, one);
    }
    fake_start("claude-code");
    fake_start("codex");
    std::promise<void> entered;
    std::promise<void> release;
    const ScopedWatcherStart slow_start(
        "cursor",
        [&, released = release.get_future().share()](std::vector<std::string>, std::shared_ptr<UploadQueue>,
                                                     events::EventBus) -> Result<WatcherHandle> {
            entered.set_value();
            released.wait_for(std::chrono::seconds(30));  // a switch that waits for it fails, not hangs
            return testing::fake_watcher_handle(journal_, "cursor");
        });
    // Started beforehand, so that there is a running watcher to stop while the other start is
    // held.
    follow_provider_enabled("codex", *state_);

    // The future must be kept: one from std::async waits in its destructor, so dropping it would
    // block right here.
    auto cursor = std::async(std::launch::async, [&] { follow_provider_enabled("cursor", *state_); });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Turns the later call for this provider into a stop.
    configure("codex", {.enabled = false, .homeDirectory = home});
    auto others = std::async(std::launch::async, [&] {
        follow_provider_enabled("claude-code", *state_);
        follow_provider_enabled("codex", *state_);
    });
    EXPECT_EQ(others.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(registered(), Lines{"claude-code"});
    // The second "codex stopped" comes from releasing the handle after the explicit stop.
    EXPECT_EQ(*journal_, (Lines{"codex stopped", "codex stopped", "codex released"}));

    // Set only after the checks, so both the start and the stop above took place while the slow
    // start was held.
    release.set_value();
    cursor.wait();
    others.wait();
    EXPECT_EQ(registered(), (Lines{"claude-code", "cursor"}));
}

// Stopping a watcher waits for the conversion it is in; that wait holds the registry for nobody else.
TEST_F(WatcherStartupTest, AStopWaitingForItsWatcherLeavesTheRegistryAndOtherProvidersFree) {
    const std::string home = existing_folder("assistant");
    configure("codex", {.enabled = true, .homeDirectory = home});
    list_projects("codex", std::vector<ProjectInfo>{{"p", "h", "t"}});
    fake_start("codex");
    std::promise<void> entered;
    std::promise<void> release;
    auto notifier = platform::create_notifier();
    ASSERT_TRUE(notifier) << notifier.error();
    // Built by hand, with a log that discards its lines, so that its stop function can block.
    WatcherHandle busy(WatcherRuntime(std::move(*notifier), nullptr,
                                      {.provider = "app", .log = {.write = [](std::string_view, const std::string&) {}}}),
                       [&, released = release.get_future().share(), stops = 0](WatcherRuntime&) mutable {
                           // The stop function runs again when the handle is released; only the
                           // first call may set the promise and wait.
                           if (stops++ > 0) return;
                           entered.set_value();
                           released.wait_for(std::chrono::seconds(30));  // a caller that waits fails, not hangs
                       });
    // Put straight into the registry, without a start; the empty result shows that no earlier
    // entry was replaced.
    auto replaced = state_->watchers->lock().insert("claude-code", std::move(busy));
    ASSERT_FALSE(replaced);

    // Blocks inside the stop function until the release, so it needs a thread of its own.
    auto stop = std::async(std::launch::async, [&] { stop_registered_watcher("claude-code", *state_); });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto others = std::async(std::launch::async, [&] {
        follow_provider_enabled("codex", *state_);
        // This takes the registry's lock too, so it would hang if the waiting stop still held it.
        return registered();
    });
    ASSERT_EQ(others.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The watcher being stopped has already left the registry, although its stop has not returned.
    EXPECT_EQ(others.get(), Lines{"codex"});

    // Lets the stop finish before the promises and the state it uses go away.
    release.set_value();
    stop.wait();
}

// This key is what a start receives for a listed project, as the selection test above shows for
// whole lists.
TEST(SelectionKey, IsThePathForGeminiAndTheNameOtherwise) {
    const ProjectInfo project{"Display", "hash", "t"};
    EXPECT_EQ(selection_key("gemini-code", project), "hash");
    for (const char* id : {"claude-code", "codex", "cursor", "github-copilot", "opencode"})
        EXPECT_EQ(selection_key(id, project), "Display") << id;
}

}  // namespace
}  // namespace sessalink
