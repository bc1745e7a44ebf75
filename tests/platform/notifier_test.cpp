/*
 * Runs one set of tests against two notifiers, one made by create_notifier and one that polls, and
 * then a few that concern only the polling one and how much it reads. A test watches a temporary
 * folder, changes files in it and reads the resulting events from a channel shared with the
 * notifier. Events arrive some time after the change, so an expected one is awaited up to a
 * deadline. That something is not reported is shown by creating a sentinel file afterwards and
 * examining what came before its event.
 */
#include "platform/notifier.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <latch>
#include <optional>
#include <thread>

#include "support/temp_home.h"
#include "support/thread_reads.h"

namespace sessalink::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Backend {
    const char* name;
    Result<std::unique_ptr<Notifier>> (*create)(const NotifierOptions&);
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the
// parameter as raw bytes.
void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

// Creates the file if it is missing. The temporary stream closes at the end of the statement, so
// the text has been handed to the system when this returns.
void append(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool names(const FsEvent& event, const fs::path& path) {
    return std::find(event.paths.begin(), event.paths.end(), path) != event.paths.end();
}

class NotifierTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // Both backends get the same options. The short interval keeps the polling runs quick, and
        // comparing contents makes the poller open files, which the FIFO and device test depends
        // on.
        auto created = GetParam().create({.poll_interval = 50ms, .compare_contents = true});
        ASSERT_TRUE(created) << created.error();
        notifier_ = std::move(*created);
        events_ = notifier_->events();
    }

    // A failed assertion here leaves only this helper, not the test that called it.
    void watch(const fs::path& path, WatchMode mode) {
        auto status = notifier_->watch(path, mode);
        ASSERT_TRUE(status) << status.error();
    }

    // Every event up to and including the first of `kind` naming `path`; empty if none came in time.
    std::optional<std::vector<FsEvent>> wait_for(EventKind kind, const fs::path& path) {
        std::vector<FsEvent> seen;
        // One deadline covers the whole wait, so a stream of unrelated events cannot prolong it.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (true) {
            auto next = events_->recv_timeout(deadline - std::chrono::steady_clock::now());
            if (!next) {
                // A closed channel ends the wait at once; a time-out ends it only when the
                // deadline has really passed.
                if (next.error() == RecvError::closed || std::chrono::steady_clock::now() >= deadline)
                    return std::nullopt;
                continue;
            }
            // Two layers: the outer result says whether anything was received, the inner one
            // whether that was an event or an error.
            if (!next->has_value()) continue;  // a notifier error is not what we wait for
            seen.push_back(**next);
            if (seen.back().kind == kind && names(seen.back(), path)) return seen;
        }
    }

    // The events that came before a fresh file `sentinel` was reported as created.
    std::vector<FsEvent> events_before_sentinel(const fs::path& sentinel) {
        append(sentinel, "x");
        auto seen = wait_for(EventKind::create, sentinel);
        if (!seen) {
            ADD_FAILURE() << "sentinel " << sentinel << " not reported";
            return {};
        }
        // Drops the sentinel's own event, so that an empty result means nothing else was reported.
        seen->pop_back();
        return *seen;
    }

    // Members are destroyed in reverse order, so the notifier is gone before the folders it
    // watches are deleted.
    TempDir dir_;
    // Never watched; files are moved between it and the watched folder. A rename works only within
    // one file system, so both must be on the same one.
    TempDir outside_;
    std::unique_ptr<Notifier> notifier_;
    std::shared_ptr<NotificationChannel> events_;
};

TEST_P(NotifierTest, ReportsCreateModifyAndRemoveOfFiles) {
    const auto existing = dir_.path() / "existing.jsonl";
    append(existing, "{}\n");
    watch(dir_.path(), WatchMode::non_recursive);

    append(dir_.path() / "new.jsonl", "{}\n");
    // Waiting after each step keeps the changes apart; a poll compares states, so a file created
    // and removed between two polls would leave no trace.
    EXPECT_TRUE(wait_for(EventKind::create, dir_.path() / "new.jsonl"));
    append(existing, "{\"more\":1}\n");
    EXPECT_TRUE(wait_for(EventKind::modify, existing));
    fs::remove(existing);
    EXPECT_TRUE(wait_for(EventKind::remove, existing));
}

TEST_P(NotifierTest, FileWrittenIntoANewFolderAtOnceIsReportedAndTheFolderIsWatched) {
    watch(dir_.path(), WatchMode::recursive);
    const auto file = dir_.path() / "project" / "nested" / "s.jsonl";
    // The file may exist before the notifier learns of its folder. inotify watches single folders,
    // not trees, so a new folder has to be watched and also searched for what it already holds.
    fs::create_directories(file.parent_path());
    append(file, "{}\n");

    EXPECT_TRUE(wait_for(EventKind::create, file));
    // The create event could come from that search alone; a modify event shows that the nested
    // folder is really being watched.
    append(file, "{\"more\":1}\n");
    EXPECT_TRUE(wait_for(EventKind::modify, file));
}

TEST_P(NotifierTest, RenamesIntoTheTreeAreCreatesAndMovedFoldersAreWatched) {
    watch(dir_.path(), WatchMode::recursive);
    append(outside_.path() / "s.jsonl", "{}\n");
    fs::create_directories(outside_.path() / "project");
    append(outside_.path() / "project" / "t.jsonl", "{}\n");

    fs::rename(outside_.path() / "s.jsonl", dir_.path() / "s.jsonl");
    EXPECT_TRUE(wait_for(EventKind::create, dir_.path() / "s.jsonl"));

    const auto moved_file = dir_.path() / "project" / "t.jsonl";
    // The system announces only the folder's own move, so the file inside has to be found by
    // looking into it.
    fs::rename(outside_.path() / "project", dir_.path() / "project");
    EXPECT_TRUE(wait_for(EventKind::create, moved_file));
    append(moved_file, "{\"more\":1}\n");
    EXPECT_TRUE(wait_for(EventKind::modify, moved_file));
}

TEST_P(NotifierTest, FolderMovedOutOfTheTreeIsNoLongerReported) {
    fs::create_directories(dir_.path() / "project");
    append(dir_.path() / "project" / "s.jsonl", "{}\n");
    watch(dir_.path(), WatchMode::recursive);

    fs::rename(dir_.path() / "project", outside_.path() / "project");
    // Waits until the move has been noticed before writing again. An inotify watch stays with the
    // folder wherever it goes, so unless it is dropped the write below would be reported under the
    // old path.
    EXPECT_TRUE(wait_for(EventKind::remove, dir_.path() / "project"));
    append(outside_.path() / "project" / "s.jsonl", "{\"more\":1}\n");

    for (const auto& event : events_before_sentinel(dir_.path() / "sentinel"))
        EXPECT_NE(event.kind, EventKind::modify) << event.paths.front();
}

TEST_P(NotifierTest, ReadingWatchedFilesReportsNothing) {
    const auto file = dir_.path() / "project" / "s.jsonl";
    fs::create_directories(file.parent_path());
    append(file, "{}\n");
    watch(dir_.path(), WatchMode::recursive);

    // Reading opens and closes the file, and the loop after it opens the folders; neither changes
    // anything, so neither may produce an event.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_all(file), "{}\n");
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    }

    EXPECT_TRUE(events_before_sentinel(dir_.path() / "sentinel").empty());
}

TEST_P(NotifierTest, NonRecursiveWatchIgnoresDeeperFolders) {
    fs::create_directories(dir_.path() / "project");
    watch(dir_.path(), WatchMode::non_recursive);
    // Creating the file also changes the folder "project" itself, so an event naming that folder
    // is accepted; only the file's path must not appear.
    append(dir_.path() / "project" / "s.jsonl", "{}\n");

    for (const auto& event : events_before_sentinel(dir_.path() / "sentinel"))
        EXPECT_FALSE(names(event, dir_.path() / "project" / "s.jsonl"));
}

// A folder let go of reports nothing more; the folder watched beside it still does.
TEST_P(NotifierTest, UnwatchedFolderIsNoLongerReported) {
    const auto quiet = dir_.path() / "quiet";
    fs::create_directories(quiet);
    watch(dir_.path(), WatchMode::non_recursive);
    watch(quiet, WatchMode::non_recursive);
    append(quiet / "before.json", "{}");
    // Shows that the watch worked, without which the silence after letting go would prove nothing.
    EXPECT_TRUE(wait_for(EventKind::create, quiet / "before.json"));

    notifier_->unwatch(quiet);
    notifier_->unwatch(outside_.path());  // never watched
    append(quiet / "after.json", "{}");
    for (const auto& event : events_before_sentinel(dir_.path() / "sentinel"))
        EXPECT_FALSE(names(event, quiet / "after.json"));
}

TEST_P(NotifierTest, WatchingOneFileReportsOnlyThatFile) {
    const auto config = dir_.path() / "config.json";
    append(config, "{}");
    watch(config, WatchMode::non_recursive);

    append(dir_.path() / "other.json", "{}");
    // Written after the other file, so an event for that one would be expected among those
    // collected up to this change.
    append(config, " ");
    auto seen = wait_for(EventKind::modify, config);
    ASSERT_TRUE(seen);
    for (const auto& event : *seen) EXPECT_FALSE(names(event, dir_.path() / "other.json"));

    fs::remove(config);
    EXPECT_TRUE(wait_for(EventKind::remove, config));
}

TEST_P(NotifierTest, SymbolicLinkLoopsAreNotFollowed) {
    fs::create_directories(dir_.path() / "project");
    // The link points back to the watched root; following it would give project/loop/project/loop
    // and so on without end.
    fs::create_directory_symlink(dir_.path(), dir_.path() / "project" / "loop");
    watch(dir_.path(), WatchMode::recursive);

    const auto file = dir_.path() / "project" / "s.jsonl";
    append(file, "{}\n");
    auto seen = wait_for(EventKind::create, file);
    ASSERT_TRUE(seen);
    // The search includes the slash, so an event for the link itself passes and only paths reached
    // through it fail.
    for (const auto& event : *seen)
        for (const auto& path : event.paths) EXPECT_EQ(path.string().find("loop/"), std::string::npos) << path;
}

TEST_P(NotifierTest, FifosAndDeviceLinksNeverStopTheReports) {
    // Opening a FIFO for reading blocks until someone writes to it, and reading /dev/zero never
    // ends, so a notifier that tried either would fall silent. One FIFO exists before the watch
    // and one appears during it.
    ASSERT_EQ(::mkfifo((dir_.path() / "before.jsonl").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir_.path() / "zero.jsonl");
    watch(dir_.path(), WatchMode::non_recursive);
    ASSERT_EQ(::mkfifo((dir_.path() / "after.jsonl").c_str(), 0644), 0);

    const auto file = dir_.path() / "s.jsonl";
    append(file, "{}\n");
    EXPECT_TRUE(wait_for(EventKind::create, file));
    append(file, "{}\n");
    EXPECT_TRUE(wait_for(EventKind::modify, file));
}

TEST_P(NotifierTest, WatchingAMissingPathFailsWithThePath) {
    const auto missing = dir_.path() / "missing";
    auto status = notifier_->watch(missing, WatchMode::recursive);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Cannot watch " + missing.string() + ": No such file or directory");
}

TEST_P(NotifierTest, ReleasingTheNotifierWakesAWaitingReceiver) {
    watch(dir_.path(), WatchMode::recursive);
    std::optional<Notification> received;
    RecvError error = RecvError::timeout;
    std::latch started(1);
    // The lambda holds its own shared pointer to the channel, which keeps it alive after the
    // notifier is released.
    std::thread receiver([&, events = events_] {
        started.count_down();
        auto next = events->recv_timeout(30s);
        if (next) received = *next;
        else error = next.error();
    });
    // Makes sure the thread runs, not that it is already waiting; released just before or during
    // the wait, the channel must report closed either way.
    started.wait();
    notifier_.reset();
    receiver.join();
    EXPECT_FALSE(received);
    EXPECT_EQ(error, RecvError::closed);  // not its time-out
}

// The backend's name becomes the end of the test's name, so it must be unique and made only of
// characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Backends, NotifierTest,
                         ::testing::Values(Backend{"inotify", create_notifier}, Backend{"poll", create_poll_notifier}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// Reads reports until one of `kind` names `path`; false if none came in time.
bool wait_for_path(NotificationChannel& events, const fs::path& path, EventKind kind) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (auto next = events.recv_timeout(deadline - std::chrono::steady_clock::now())) {
        if (next->has_value() && (*next)->kind == kind && names(**next, path)) return true;
    }
    return false;
}

// Content comparison tells a rewrite with the same bytes from a real change, once a poll has read
// the contents.
TEST(PollNotifier, RewriteWithTheSameContentIsNoChange) {
    TempDir dir;
    const auto file = dir.path() / "s.jsonl";
    append(file, "same");
    auto notifier = create_poll_notifier({.poll_interval = 50ms, .compare_contents = true});
    ASSERT_TRUE(notifier);
    ASSERT_TRUE((*notifier)->watch(dir.path(), WatchMode::non_recursive));
    auto events = (*notifier)->events();
    std::ofstream(dir.path() / "first") << "x";
    // The new file is reported by a poll, so after this the contents of "s.jsonl" have been read
    // and can be compared.
    ASSERT_TRUE(wait_for_path(*events, dir.path() / "first", EventKind::create));

    // Moves the modification time back an hour without touching the bytes, so the file looks
    // rewritten and only its contents show that it is the same.
    fs::last_write_time(file, fs::last_write_time(file) - 1h);
    std::ofstream(dir.path() / "sentinel") << "x";
    while (true) {
        auto next = events->recv_timeout(5s);
        ASSERT_TRUE(next && next->has_value()) << "no sentinel event";
        EXPECT_FALSE(names(**next, file));
        if (names(**next, dir.path() / "sentinel")) break;
    }
}

// Bytes read so far by this process's thread of that name.
std::uint64_t bytes_read_by_thread(std::string_view name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name) continue;
        std::ifstream io(task.path() / "io");
        for (std::string key; io >> key;) {
            std::uint64_t value = 0;
            io >> value;
            // The key is read up to the blank and so keeps its colon. This counter covers bytes
            // returned by read calls, including those served from the page cache.
            if (key == "rchar:") return value;
        }
    }
    return 0;
}

// A file that grows has changed: its contents are not read again at each of its changes.
TEST(PollNotifier, AGrowingFileIsNotReadWholeAtEachChange) {
    TempDir dir;
    const auto file = dir.path() / "s.jsonl";
    std::ofstream(file) << std::string(8 << 20, 'x');
    auto notifier = create_poll_notifier({.poll_interval = 50ms, .compare_contents = true});
    ASSERT_TRUE(notifier);
    ASSERT_TRUE((*notifier)->watch(dir.path(), WatchMode::non_recursive));
    auto events = (*notifier)->events();
    std::ofstream(dir.path() / "first") << "x";
    ASSERT_TRUE(wait_for_path(*events, dir.path() / "first", EventKind::create));

    // Taken after the first poll, so the initial reading of the 8 MiB is not counted.
    const std::uint64_t before = bytes_read_by_thread("fs-poll");
    for (int line = 0; line < 4; ++line) {
        append(file, "y");
        ASSERT_TRUE(wait_for_path(*events, file, EventKind::modify));
    }
    // One full reading would add 8 MiB, so staying under 1 MiB over four changes means the file
    // was not read whole even once.
    EXPECT_LT(bytes_read_by_thread("fs-poll") - before, 1u << 20);
}

// A watch over a large history returns without reading it, and a change made before a poll has
// read the contents is still reported.
TEST(PollNotifier, WatchReadsNoContentAndLosesNoChangeBeforeTheFirstPoll) {
    TempDir dir;
    const auto file = dir.path() / "s.jsonl";
    std::ofstream(file) << std::string(8 << 20, 'x');
    // The long interval leaves time for the append below to happen before the first poll.
    auto notifier = create_poll_notifier({.poll_interval = 500ms, .compare_contents = true});
    ASSERT_TRUE(notifier);

    // Counts the calling thread only, since what is measured is the watch call itself.
    const std::uint64_t before = testing::bytes_read_by_this_thread();
    ASSERT_TRUE((*notifier)->watch(dir.path(), WatchMode::non_recursive));
    EXPECT_LT(testing::bytes_read_by_this_thread() - before, 1u << 20);

    // The size goes from 8388608 to 8388609 bytes, a difference that shows without knowing the old
    // contents.
    append(file, "y");
    EXPECT_TRUE(wait_for_path(*(*notifier)->events(), file, EventKind::modify));
}

}  // namespace
}  // namespace sessalink::platform
