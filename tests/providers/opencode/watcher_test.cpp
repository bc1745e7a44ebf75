/*
 * Drives the OpenCode watcher at several depths. The first fixture's tests mostly hand
 * OpenCodeWatchLoop events and times of their own: mark() turns changed paths into a pending
 * session, and rebuild_due() writes the session's copy, logs it and publishes an event. The folder
 * tests add OpenCodeWatchedFolders over a real or a limited notifier, and the live test goes
 * through the app's commands. All of them work on a storage tree below the test's home folder, and
 * a record has to be on disk before the loop can follow it to its session.
 */
#include "providers/opencode/watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>
#include <asio/thread_pool.hpp>

#include "app/setup.h"
#include "commands/router.h"
#include "database/database_fixture.h"
#include "events/handlers.h"
#include "logs/log_entry.h"
#include "logs/logging.h"
#include "providers/opencode/storage_tree.h"
#include "settings/provider_config.h"
#include "support/live_app_test.h"
#include "support/text_files.h"
#include "support/wait_for.h"

namespace sessalink::providers::opencode {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::EventKind;
using platform::FsEvent;
using sessalink::testing::wait_for;
using testing::StorageTree;

// Turns the order of the stored entries round, so that back() is the newest message, which the
// rebuild test relies on. If the log cannot be read the list is empty, and a count of zero then
// proves nothing by itself.
std::vector<std::string> opencode_log() {
    std::vector<std::string> messages;
    if (auto entries = read_provider_logs("opencode")) {
        for (auto it = entries->rbegin(); it != entries->rend(); ++it) messages.push_back(it->message);
    }
    return messages;
}

// starts_with() gives a bool, which adds 1 for each matching message. A longer prefix narrows the
// count to one session, a shorter one covers all sessions.
std::size_t logged_count(std::string_view prefix) {
    std::size_t count = 0;
    for (const std::string& message : opencode_log()) count += message.starts_with(prefix);
    return count;
}

class OpenCodeWatcherTest : public ::testing::Test {
protected:
    // Two projects with one session and one message each. Tests that select "shop" watch p1, whose
    // folder has a package.json of that name, and leave p2 out. Only m1 has a part, so s1 is the
    // session whose copy can be checked for "hello".
    void SetUp() override {
        write_text_file(shop_ / "package.json", R"({"name": "shop"})");
        tree_.project("p1", shop_.string());
        tree_.project("p2", (home_.path() / "work" / "other").string());
        tree_.session("p1", "s1");
        tree_.session("p2", "s2");
        tree_.message("s1", "m1", "user", {{"created", 1740820500000}});
        tree_.message("s2", "m2", "user", {{"created", 1740820500000}});
        tree_.part("m1", "a", {{"type", "text"}, {"text", "hello"}});
    }

    fs::path at(const std::string& relative) const { return tree_.path() / relative; }

    // Returns void because a fatal assertion such as ASSERT_TRUE can only be used in a function
    // that does. An empty selected list goes with the selection "ALL".
    void save_config(bool enabled, const std::string& home, const std::string& selection,
                     std::vector<std::string> selected = {}) {
        ProviderConfig config;
        config.enabled = enabled;
        config.homeDirectory = home;
        config.projectSelection = selection;
        config.selectedProjects = std::move(selected);
        ASSERT_TRUE(save_provider_config("opencode", config));
    }

    // Must stay the first member: shop_ and tree_ are initialized from home_.path(), and members
    // are built in the order they are declared.
    TempHome home_;
    fs::path shop_ = home_.path() / "work" / "shop";
    StorageTree tree_{home_.path() / ".local/share/opencode/storage"};
    events::EventBus bus_ = events::create_event_bus(events::event_bus_capacity);
};

TEST_F(OpenCodeWatcherTest, MarksTheSessionOfTheFirstFileThatBelongsToOne) {
    tree_.message("s2", "m3", "user", {{"created", 1}});
    // The stored session id points out of its folder, so a part of m9 must not lead to any
    // session.
    tree_.write("message/s9/m9.json", {{"id", "m9"}, {"role", "user"}, {"time", json::object()}, {"sessionID", "../x"}});
    struct Case {
        EventKind kind;
        std::vector<std::string> paths;
        std::optional<std::string> marked;
    };
    // The loop gets an id in different ways. A session file gives it by its name, even if the file
    // does not exist, as with "unread". A message must be readable, but its project is not looked
    // at, so m3 marks s2 although only "shop" is selected. A part is followed through its message
    // to the session and its project. In the last case the project file belongs to no session, so
    // the message decides and s1 is never marked.
    const std::vector<Case> cases = {
        {EventKind::create, {"session/p9/unread.json"}, "unread"},
        {EventKind::modify, {"message/s1/m1.json"}, "s1"},
        {EventKind::modify, {"message/nosuch/m.json"}, std::nullopt},
        {EventKind::modify, {"message/s2/m3.json"}, "s2"},
        {EventKind::create, {"part/m1/a.json"}, "s1"},
        {EventKind::create, {"part/m3/b.json"}, std::nullopt},  // its project is not watched
        {EventKind::create, {"part/m9/c.json"}, std::nullopt},  // its message names no usable session
        {EventKind::create, {"project/p1.json"}, std::nullopt},
        {EventKind::create, {"message/s1.json"}, std::nullopt},
        {EventKind::create, {"session/p1/notes.JSON"}, std::nullopt},
        {EventKind::create, {"session/p1/.tmp.json"}, std::nullopt},
        {EventKind::remove, {"session/p1/s1.json"}, std::nullopt},
        {EventKind::modify, {"project/p1.json", "message/s2/m3.json", "session/p1/s1.json"}, "s2"},
    };
    for (const Case& c : cases) {
        // A new loop for each case keeps pending() free of earlier marks, so its size is 1 or 0 by
        // this event alone.
        OpenCodeWatchLoop loop(tree_.path(), std::vector<std::string>{"shop"}, bus_);
        FsEvent event{c.kind, {}};
        for (const std::string& path : c.paths) event.paths.push_back(at(path));
        EXPECT_EQ(loop.mark(event, Clock::now()), c.marked) << c.paths.front();
        EXPECT_EQ(loop.pending().size(), c.marked ? 1u : 0u) << c.paths.front();
    }
    OpenCodeWatchLoop loop(tree_.path(), std::vector<std::string>{"shop"}, bus_);
    // The path ends like that of a real part but lies outside the storage folder, so it must be
    // ignored.
    EXPECT_EQ(loop.mark({EventKind::create, {home_.path() / "part/m1/a.json"}}, Clock::now()), std::nullopt);
}

// With every project selected, the part files of a project made after the start count as well.
TEST_F(OpenCodeWatcherTest, WatchingEveryProjectTakesThePartsOfAProjectMadeLater) {
    // nullopt selects every project, and the loop is built before p3 exists. A list of projects
    // fixed at this point would miss the part marked below.
    OpenCodeWatchLoop loop(tree_.path(), std::nullopt, bus_);
    tree_.project("p3", (home_.path() / "work" / "later").string());
    tree_.session("p3", "s3");
    tree_.message("s3", "m4", "user", {{"created", 1740820600000}});
    tree_.part("m4", "d", {{"type", "text"}, {"text", "new"}});
    EXPECT_EQ(loop.mark({EventKind::create, {at("part/m4/d.json")}}, Clock::now()), "s3");
    // No message m9 was written in this test, so the part cannot be tied to a session even with
    // every project selected.
    EXPECT_EQ(loop.mark({EventKind::create, {at("part/m9/c.json")}}, Clock::now()), std::nullopt);
}

TEST_F(OpenCodeWatcherTest, RebuildsASessionOnceItHasBeenQuietForTwoSeconds) {
    // Subscribing before the rebuild matters: without a subscriber publishing fails, and the
    // session would stay marked for another try.
    auto events = bus_.subscribe();
    OpenCodeWatchLoop loop(tree_.path(), std::vector<std::string>{"shop"}, bus_);
    // Times are passed in as offsets from this one, so the quiet period is tested to the
    // millisecond without sleeping.
    const auto start = Clock::now();
    const FsEvent change{EventKind::modify, {at("part/m1/a.json")}};
    loop.mark(change, start);
    loop.mark(change, start + 1s);
    // The second change restarted the wait. At 2999 ms the first change is old enough, but the
    // last one is only 1999 ms old, so nothing may be rebuilt.
    loop.rebuild_due(start + 2999ms);
    EXPECT_EQ(logged_count("📝 Aggregated session"), 0u);
    // Exactly two seconds after the last change counts as due. Asking for the due sessions does
    // not use them up, since the rebuild below still finds s1.
    EXPECT_EQ(take_due_opencode_sessions(loop.pending(), start + 3s), std::vector<std::string>{"s1"});
    EXPECT_TRUE(take_due_opencode_sessions(loop.pending(), start).empty());  // a change later than now waits

    loop.rebuild_due(start + 3s);
    const fs::path copy = home_.data_dir() / "sessions/opencode/shop/s1.jsonl";
    const std::string text = read_text_file(copy);
    EXPECT_THAT(text, ::testing::HasSubstr(R"("content":"hello")"));
    EXPECT_EQ(opencode_log().back(),
              fmt::format("📝 Aggregated session s1 → {} ({} bytes, project: shop)", copy.string(), text.size()));
    auto event = events.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->provider, "opencode");
    EXPECT_EQ(event->kind.session_id, "s1");
    EXPECT_EQ(event->kind.project_name, "shop");
    EXPECT_EQ(event->kind.file_path, copy);
    EXPECT_EQ(event->kind.file_size, text.size());
    // The entry stays in the map after a rebuild with its flag cleared, so at() finds it. The pass
    // at ten seconds must then do nothing.
    EXPECT_FALSE(loop.pending().at("s1").needs_processing);
    loop.rebuild_due(start + 10s);
    EXPECT_EQ(logged_count("📝 Aggregated session"), 1u);
}

// A message written while its session file could not be read (being written, say) is in the
// copy made once the session's next change is seen.
TEST_F(OpenCodeWatcherTest, AMessageSeenWhileItsSessionCannotBeReadIsInTheNextCopy) {
    auto events = bus_.subscribe();
    // With a quiet period of 0 ms a marked session is due at the next rebuild_due(), so the test
    // can use the current time throughout.
    OpenCodeWatchLoop loop(tree_.path(), std::nullopt, bus_, 0ms);
    loop.mark({EventKind::modify, {at("message/s1/m1.json")}}, Clock::now());
    loop.rebuild_due(Clock::now());
    const fs::path copy = home_.data_dir() / "sessions/opencode/shop/s1.jsonl";
    ASSERT_THAT(read_text_file(copy), ::testing::HasSubstr("hello"));

    tree_.message("s1", "m5", "assistant", {{"created", 1740820600000}});
    tree_.part("m5", "x", {{"type", "text"}, {"text", "later"}});
    // An unfinished JSON object stands in for a session file caught in the middle of a write. The
    // message and part events that follow cannot be tied to a session and are dropped.
    tree_.write_raw("session/p1/s1.json", "{");
    EXPECT_EQ(loop.mark({EventKind::create, {at("message/s1/m5.json")}}, Clock::now()), std::nullopt);
    EXPECT_EQ(loop.mark({EventKind::create, {at("part/m5/x.json")}}, Clock::now()), std::nullopt);
    tree_.session("p1", "s1");
    // The session file's own event is enough: the rebuild gathers the messages from storage, so
    // the copy holds "later" although the events for m5 marked nothing.
    EXPECT_EQ(loop.mark({EventKind::modify, {at("session/p1/s1.json")}}, Clock::now()), "s1");
    loop.rebuild_due(Clock::now());
    EXPECT_THAT(read_text_file(copy), ::testing::HasSubstr("later"));
}

TEST_F(OpenCodeWatcherTest, KeepsRetryingASessionUntilItsRebuildAndEventSucceed) {
    // broken names a project that has no file, and empty has no messages and so no CWD. Together
    // with s1, which is copied but has no subscriber, the three sessions fail at three different
    // stages.
    tree_.write("session/p1/broken.json", {{"id", "broken"}, {"projectID", "missing"}, {"time", json::object()}});
    tree_.session("p1", "empty");
    OpenCodeWatchLoop loop(tree_.path(), std::vector<std::string>{"shop"}, bus_);  // nobody subscribes: publishing fails
    const auto start = Clock::now();
    for (const char* file : {"session/p1/broken.json", "session/p1/empty.json", "session/p1/s1.json"}) {
        loop.mark({EventKind::modify, {at(file)}}, start);
    }
    // All three are due at two seconds. The second pass, half a second later, must try them again
    // at once, without a new change or another quiet period.
    loop.rebuild_due(start + 2s);
    loop.rebuild_due(start + 2500ms);
    const std::string broken = "Failed to aggregate session broken: Failed to parse OpenCode session broken: Failed to "
                               "read project file: ";
    // A failure of an unchanged session is logged once, however often it is tried again.
    EXPECT_EQ(logged_count(broken), 1u);
    EXPECT_EQ(logged_count("Failed to aggregate session empty: Failed to get canonical path: No CWD available - session "
                           "will not be cached until CWD is found"),
              1u);
    // Two passes give two of each, as s1 alone gets as far as publishing. Since the failed event
    // keeps it marked, its copy is also written and logged twice.
    EXPECT_EQ(logged_count("Failed to publish session event: Failed to publish event: channel closed"), 2u);
    EXPECT_EQ(logged_count("📝 Aggregated session s1"), 2u);
    for (const char* session : {"broken", "empty", "s1"}) EXPECT_TRUE(loop.pending().at(session).needs_processing);
    // A new change lifts the limit of one log line per failure. It comes at 3 s, so the session is
    // due at 5 s and the same error is logged a second time.
    loop.mark({EventKind::modify, {at("session/p1/broken.json")}}, start + 3s);
    loop.rebuild_due(start + 5s);
    EXPECT_EQ(logged_count(broken), 2u);
    EXPECT_FALSE(fs::exists(home_.data_dir() / "sessions/opencode/empty.jsonl"));
}

TEST_F(OpenCodeWatcherTest, StartRefusesWhatItCannotWatch) {
    struct Case {
        bool enabled;
        std::string home, selection;
        std::vector<std::string> selected;
        std::string error;
    };
    const std::string data = (home_.path() / ".local/share/opencode").string();
    // Creates the folder "bare" without a storage folder in it, which separates the third case
    // from the second, where the home folder itself is missing.
    write_text_file(home_.path() / "bare/readme", "");
    // Each case gets one step further than the one before: the enabled flag, the home folder, its
    // storage folder, then the selected projects. The errors show paths with "~" already replaced
    // by the home folder.
    const std::vector<Case> cases = {
        {false, data, "ALL", {}, "OpenCode provider is not enabled"},
        {true, "~/nothing", "ALL", {}, "OpenCode home directory does not exist: " + (home_.path() / "nothing").string()},
        {true, "~/bare", "ALL", {}, "OpenCode storage directory does not exist: " + (home_.path() / "bare/storage").string()},
        {true, data, "SELECTED", {"missing", "other-name"}, "No valid projects selected for watching"},
    };
    for (const Case& c : cases) {
        save_config(c.enabled, c.home, c.selection, c.selected);
        auto state = start_opencode_monitoring({"ignored"}, create_upload_queue(), bus_);
        ASSERT_FALSE(state) << c.error;
        EXPECT_EQ(state.error(), c.error);
    }
    // The same folder that was refused above is accepted once it has a storage folder, even an
    // empty one: having no projects is an error for "SELECTED" names that match nothing, not for
    // "ALL".
    save_config(true, "~/bare", "ALL");
    fs::create_directories(home_.path() / "bare/storage");
    auto state = start_opencode_monitoring({}, create_upload_queue(), bus_);
    ASSERT_TRUE(state) << state.error();
    EXPECT_THAT(opencode_log(), ::testing::Contains("📁 Monitoring 0 OpenCode projects: "));
    stop_opencode_monitoring(*state);
    // Stopping a second time must do no harm, and the state can still be asked for its status
    // afterwards.
    stop_opencode_monitoring(*state);
    EXPECT_FALSE(watcher_status(*state).is_running);
}

// Takes every watch it is given, then refuses with the message of a reached limit.
class LimitedNotifier final : public platform::Notifier {
public:
    explicit LimitedNotifier(std::size_t limit) : limit_(limit) {}
    Status watch(const fs::path& path, platform::WatchMode) override {
        // The check comes before the push, so a limit of 8 accepts eight watches and refuses the
        // ninth. As unwatch() does nothing, no place ever becomes free again.
        if (watched_.size() == limit_) return fail("Cannot watch " + path.string() + ": the limit is reached");
        watched_.push_back(path);
        return {};
    }
    void unwatch(const fs::path&) override {}

private:
    std::size_t limit_;
    std::vector<fs::path> watched_;
};

class OpenCodeWatchedFoldersTest : public OpenCodeWatcherTest {
protected:
    // A history older than any window: sessions of a few messages with a part each.
    void old_history(int sessions, int messages) {
        for (int s = 0; s < sessions; ++s) {
            const std::string session = fmt::format("old{}", s);
            tree_.session("p1", session);
            for (int m = 0; m < messages; ++m) {
                const std::string message = fmt::format("{}m{}", session, m);
                tree_.message(session, message, "user", {{"created", 1740820500000 + m}});
                tree_.part(message, "a", {{"type", "text"}, {"text", "old"}});
                // Set after the part is written, because creating a file in a folder renews the
                // folder's own time. For the same reason the message folder is set back only after
                // the inner loop, when its last message is in place.
                fs::last_write_time(at("part/" + message), fs::file_time_type::clock::now() - 72h);
            }
            fs::last_write_time(at("message/" + session), fs::file_time_type::clock::now() - 72h);
        }
    }

    // Hands the notifier's events to the loop until `done` holds.
    static bool pump_until(OpenCodeWatchLoop& loop, platform::Notifier& notifier, const std::function<bool()>& done) {
        // Each try first empties the queue of events and then asks done(), so a condition on the
        // loop sees everything that has arrived. Errors delivered in place of an event are
        // skipped.
        return wait_for([&] {
            while (auto next = notifier.events()->try_recv()) {
                if (*next) loop.mark(**next, Clock::now());
            }
            return done();
        });
    }

    // Whether the session was marked after `since` (by an event, or by a file found in a new folder).
    static bool marked_since(const OpenCodeWatchLoop& loop, const std::string& session, Clock::time_point since) {
        // Entries stay in pending() once made, so finding the session is not enough. Comparing
        // last_change with since tells a new mark from one left by an earlier step.
        const auto marked = loop.pending().find(session);
        return marked != loop.pending().end() && marked->second.last_change >= since;
    }
};

// A long history takes a watch for each of the tree's own folders and for each folder of recent
// activity, not one per message; a change in a recent folder, in a new one and in an old session
// taken up again is seen, and the folders that went quiet are let go of.
TEST_F(OpenCodeWatchedFoldersTest, WatchesOnlyTheFoldersThatCanStillChange) {
    // Makes 40 message folders and 240 part folders, all 72 hours old. Had they been watched too,
    // the count below would be 290 and not 10.
    old_history(40, 6);
    auto created = platform::create_notifier();
    ASSERT_TRUE(created) << created.error();
    // Shared because the watched folders add watches to the same notifier whose events the test
    // pumps into the loop.
    std::shared_ptr<platform::Notifier> notifier = std::move(*created);
    auto folders = std::make_shared<OpenCodeWatchedFolders>(notifier, tree_.path());
    ASSERT_TRUE(folders->start(fs::file_time_type::clock::now()));
    // storage, project, session, session/p1, session/p2, message, part; message/s1, message/s2, part/m1
    EXPECT_EQ(folders->count(), 10u);
    EXPECT_FALSE(folders->failure());

    OpenCodeWatchLoop loop(tree_.path(), std::nullopt, bus_, 2s, folders);
    auto since = Clock::now();
    tree_.part("m1", "b", {{"type", "text"}, {"text", "recent"}});
    EXPECT_TRUE(pump_until(loop, *notifier, [&] { return marked_since(loop, "s1", since); }));

    // Message and part are written before the session file and in folders that did not exist, so
    // their own events may be missed. Files found when the new folders are taken up count as
    // changes too.
    tree_.message("s9", "m9", "user", {{"created", 1740820600000}});
    tree_.part("m9", "a", {{"type", "text"}, {"text", "new"}});
    tree_.session("p1", "s9");
    // message/s9 and part/m9 are watched from now on
    EXPECT_TRUE(pump_until(loop, *notifier, [&] { return marked_since(loop, "s9", since) && folders->count() == 12; }));
    // A new start time, so the mark from the step before cannot satisfy the check: only the watch
    // on part/m9 can report this part.
    since = Clock::now();
    tree_.part("m9", "b", {{"type", "text"}, {"text", "more"}});
    EXPECT_TRUE(pump_until(loop, *notifier, [&] { return marked_since(loop, "s9", since); }));

    since = Clock::now();
    // The folder message/old3 is too old to be watched, but session/p1 is always watched. The
    // change to the session file there brings its message folder back under watch, which the next
    // step depends on.
    tree_.session("p1", "old3", {{"title", "taken up again"}});
    EXPECT_TRUE(pump_until(loop, *notifier, [&] { return marked_since(loop, "old3", since); }));
    since = Clock::now();
    tree_.message("old3", "old3m9", "assistant", {{"created", 1740820700000}});
    EXPECT_TRUE(pump_until(loop, *notifier, [&] { return marked_since(loop, "old3", since); }));
    // s9's message and part folder, and old3's message folder
    EXPECT_EQ(folders->count(), 13u);

    // Two hours ahead every folder of recent activity has gone quiet. The seven left are the
    // tree's own: storage, project, session, session/p1, session/p2, message and part.
    folders->let_go_of_quiet(Clock::now() + 2h);
    EXPECT_EQ(folders->count(), 7u);
}

// Out of watches, the watcher keeps the folders it could watch and says why it has no more.
TEST_F(OpenCodeWatchedFoldersTest, AtTheLimitKeepsWhatItCouldWatchAndSaysWhy) {
    // The tree's own folders take seven of the eight watches, which leaves one for the three
    // recent folders. Starting still succeeds, as only recent folders had to be given up.
    auto folders = std::make_shared<OpenCodeWatchedFolders>(std::make_shared<LimitedNotifier>(8), tree_.path());
    ASSERT_TRUE(folders->start(fs::file_time_type::clock::now()));
    EXPECT_EQ(folders->count(), 8u);
    auto warning = std::make_shared<WatchWarning>();
    OpenCodeWatchLoop loop(tree_.path(), std::nullopt, bus_, 2s, folders, warning);
    // The loop fills in the warning while it is being built, before any event, and writes the same
    // text to the log.
    ASSERT_TRUE(warning->get());
    EXPECT_THAT(*warning->get(), ::testing::EndsWith(": the limit is reached"));
    EXPECT_THAT(opencode_log(), ::testing::Contains(*warning->get()));
    // mark() goes by the path in the event and does not ask whether the folder got a watch.
    EXPECT_EQ(loop.mark({EventKind::modify, {at("part/m1/a.json")}}, Clock::now()), "s1");

    OpenCodeWatchedFolders none(std::make_shared<LimitedNotifier>(3), tree_.path());
    EXPECT_FALSE(none.start(fs::file_time_type::clock::now()));  // the tree's own folders are needed
}

class OpenCodeLiveWatcherTest : public sessalink::testing::LiveAppTest {
protected:
    // The project record and the provider settings must be saved before the start command runs,
    // because the watcher reads them then. The sessions come later, in the test itself.
    void SetUp() override {
        LiveAppTest::SetUp();
        write_text_file(shop_ / "package.json", R"({"name": "shop"})");
        tree_.project("p1", shop_.string());
        ProviderConfig config;
        config.enabled = true;
        config.homeDirectory = "~/.local/share/opencode";
        ASSERT_TRUE(save_provider_config("opencode", config));
    }

    // home_ belongs to the base class and is therefore built before these members use it.
    fs::path shop_ = home_.path() / "work" / "shop";
    StorageTree tree_{home_.path() / ".local/share/opencode/storage"};
};

// The one test that runs on real time: a burst of writes becomes one rebuild about 2 s after its
// last file, and files in folders made after the start are seen.
TEST_F(OpenCodeLiveWatcherTest, ABurstOfWritesBecomesOneRebuildAfterTheQuietPeriod) {
    auto started = call("start_opencode_watcher", {{"projects", json::array()}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*call("get_opencode_watcher_status"))["is_running"], true);

    tree_.session("p1", "s1");
    tree_.message("s1", "m1", "user", {{"created", 1740820500000}});
    tree_.part("m1", "a", {{"type", "text"}, {"text", "hello"}});
    tree_.message("s1", "m2", "assistant", {{"created", 1740820501000}});
    tree_.part("m2", "b", {{"type", "text"}, {"text", "hi there"}});
    // Taken after the last file of the burst, so the elapsed time below is measured from the end
    // of the burst and not from its first write.
    const auto last_write = Clock::now();
    ASSERT_TRUE(wait_for([] { return logged_count("📝 Aggregated session s1") >= 1; }));
    EXPECT_GE(Clock::now() - last_write, 2s);
    // The row is stored some time after the copy is logged, so the test waits for it and does not
    // check once.
    EXPECT_TRUE(wait_for([&] { return sql("SELECT session_id FROM agent_sessions").size() == 1; }));

    // A part in a message folder that did not exist at the start, and a message that names a
    // session id outside the sessions folder. Once this second rebuild is seen, a burst that had
    // been split would show as a third one.
    tree_.message("s1", "m3", "assistant", {{"created", 1740820502000}});
    tree_.part("m3", "c", {{"type", "text"}, {"text", "new folder"}});
    tree_.write("message/evil/m4.json",
                {{"id", "m4"}, {"role", "user"}, {"time", json::object()}, {"sessionID", "../x"}});
    tree_.part("m4", "d", {{"type", "text"}, {"text", "escape"}});
    const fs::path copy = home_.data_dir() / "sessions/opencode/shop/s1.jsonl";
    // The copy is checked along with the count, because a second rebuild could have run before the
    // new part was seen.
    ASSERT_TRUE(wait_for([&] {
        return logged_count("📝 Aggregated session s1") >= 2 &&
               read_text_file(copy).find("new folder") != std::string::npos;
    }));
    // The prefix names no session here, so the total also rules out a rebuild for the message in
    // "evil".
    EXPECT_EQ(logged_count("📝 Aggregated session"), 2u);
    // The places "../x" would lead to: from sessions/opencode/shop it gives
    // sessions/opencode/x.jsonl, and from sessions/opencode it gives sessions/x.jsonl.
    for (const fs::path& outside :
         {home_.data_dir() / "sessions/x.jsonl", home_.data_dir() / "sessions/opencode/x.jsonl"}) {
        EXPECT_FALSE(fs::exists(outside)) << outside;
    }

    ASSERT_TRUE(call("stop_opencode_watcher"));
    // The release joins the thread: its last line is already written.
    EXPECT_THAT(opencode_log(), ::testing::Contains("🛑 Stopping OpenCode file monitoring"));
    EXPECT_THAT(opencode_log(), ::testing::Contains("🛑 OpenCode file monitoring stopped"));
    EXPECT_EQ((*call("get_opencode_watcher_status"))["is_running"], false);
    // Stopping a watcher that is no longer running still counts as success.
    EXPECT_TRUE(call("stop_opencode_watcher"));
}

}  // namespace
}  // namespace sessalink::providers::opencode
