/*
 * Runs scan_opencode_sessions and get_opencode_projects over storage trees built in a temporary
 * home and checks the sessions, the projects and the log messages they leave. The fixture ties a
 * tree to that home: worktree makes a real project folder, and text_session adds a session with
 * one user message and one text part. A test builds its tree first, then scans, then reads the log
 * through opencode_log, where the latest message comes last.
 */
#include "providers/opencode/scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "logs/log_entry.h"
#include "logs/logging.h"
#include "platform/time_format.h"
#include "providers/opencode/storage_tree.h"
#include "support/temp_home.h"
#include "support/text_files.h"
#include "support/unreadable_folder.h"

namespace sessalink::providers::opencode {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::StorageTree;

// Entries arrive newest first and are turned round here, so back() is the message written last. A
// log that cannot be read gives an empty list.
std::vector<std::string> opencode_log() {
    std::vector<std::string> messages;
    auto entries = read_provider_logs("opencode");
    if (entries) {
        for (auto it = entries->rbegin(); it != entries->rend(); ++it) messages.push_back(it->message);
    }
    return messages;
}

class OpenCodeScanTest : public ::testing::Test {
protected:
    // A project folder that exists, with a name for the canonical copies' folder.
    std::string worktree(const std::string& name) {
        const fs::path folder = home_.path() / "work" / name;
        write_text_file(folder / "package.json", R"({"name": ")" + name + R"("})");
        return folder.string();
    }

    // Message and part ids are derived from the session id, so sessions made here never share a
    // message folder. The project needs its own record, which this does not write.
    void text_session(const std::string& project, const std::string& session, std::int64_t created) {
        tree_.session(project, session);
        const std::string message = "m-" + session;
        tree_.message(session, message, "user", {{"created", created}});
        tree_.part(message, "p-" + session, {{"type", "text"}, {"text", "hello " + session}});
    }

    TempHome home_;
    // Members are initialised in the order they are declared: data_ needs home_, and tree_ needs
    // data_, so they cannot be reordered.
    fs::path data_ = home_.path() / ".local/share/opencode";
    StorageTree tree_{data_ / "storage"};
};

TEST_F(OpenCodeScanTest, RebuildsEverySessionOfTheSelectedProjects) {
    tree_.project("p1", worktree("shop"));
    tree_.project("p2", worktree("site"));
    // The path "/" has no last component to name a project by, so s3 below ends as a log message
    // instead of a session.
    tree_.project("root", "/");
    text_session("p1", "s1", 1740820500000);
    text_session("p2", "s2", 1740820600000);
    text_session("root", "s3", 1740820700000);
    tree_.session("p1", "empty");  // no messages: no working folder for a copy

    auto all = scan_opencode_sessions(data_, std::nullopt);
    ASSERT_TRUE(all) << all.error();
    std::map<std::string, SessionInfo> found;
    // Keyed by id so that the test does not rely on the order in which the scan finds sessions.
    for (SessionInfo& info : *all) found[info.session_id] = std::move(info);
    ASSERT_EQ(found.size(), 2u);
    const SessionInfo& s1 = found["s1"];
    EXPECT_EQ(s1.provider, "opencode");
    EXPECT_EQ(s1.project_name, "shop");
    EXPECT_EQ(s1.file_name, "s1.jsonl");
    EXPECT_EQ(s1.file_path, home_.data_dir() / "sessions/opencode/shop/s1.jsonl");
    EXPECT_EQ(s1.file_size, read_text_file(s1.file_path).size());
    EXPECT_EQ(s1.cwd, worktree("shop"));
    EXPECT_EQ(s1.session_start_time, platform::from_epoch_millis(1740820500000));
    // One message makes the start and the end the same instant.
    EXPECT_EQ(s1.duration_ms, 0);
    EXPECT_FALSE(s1.content || s1.project_hash);
    EXPECT_THAT(read_text_file(s1.file_path), ::testing::HasSubstr(R"("content":"hello s1")"));

    const auto log = opencode_log();
    EXPECT_THAT(
        log, ::testing::Contains(::testing::StartsWith(
                 "Failed to parse OpenCode session s3: Failed to get canonical path: Cannot determine project name")));
    EXPECT_THAT(log, ::testing::Contains(
                         "Failed to parse OpenCode session empty: Failed to get canonical path: No CWD available - session "
                         "will not be cached until CWD is found"));
    EXPECT_EQ(log.back(), "📊 Found 2 OpenCode sessions");

    // The filter goes by project name: "site" picks p2 through its worktree, and a name with no
    // match is no error.
    auto unknown = scan_opencode_sessions(data_, std::vector<std::string>{"unknown", "site"});
    ASSERT_TRUE(unknown);
    ASSERT_EQ(unknown->size(), 1u);
    EXPECT_EQ((*unknown)[0].session_id, "s2");
    // An empty list selects nothing, whereas nullopt above selects all projects.
    EXPECT_EQ(scan_opencode_sessions(data_, std::vector<std::string>{})->size(), 0u);
    EXPECT_EQ(opencode_log().back(), "📊 Found 0 OpenCode sessions");
}

TEST_F(OpenCodeScanTest, AHomeWithoutStorageHasNothingAndSaysNothing) {
    auto sessions = scan_opencode_sessions(home_.path() / "elsewhere", std::nullopt);
    ASSERT_TRUE(sessions);
    EXPECT_TRUE(sessions->empty());
    // Not even the "Found 0" line is logged here, unlike a scan of an existing tree that selects
    // nothing.
    EXPECT_TRUE(opencode_log().empty());
}

TEST_F(OpenCodeScanTest, AProjectWhoseSessionsCannotBeListedIsSkippedWithAWarning) {
    tree_.project("p1", worktree("shop"));
    tree_.project("p2", worktree("site"));
    tree_.project("p3", worktree("blog"));
    text_session("p1", "s1", 1740820500000);
    text_session("p2", "s2", 1740820600000);
    // A plain file where the session folder of p3 belongs makes the listing fail with "Not a
    // directory".
    tree_.write_raw("session/p3", "a file");
    const fs::path locked = data_ / "storage" / "session" / "p2";
    // This object has to outlive the scan, so it is a named local and not a temporary. The other
    // failing project must not cost p1 its session.
    sessalink::testing::UnreadableFolder unreadable(locked);

    auto sessions = scan_opencode_sessions(data_, std::nullopt);
    ASSERT_TRUE(sessions) << sessions.error();
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_EQ(sessions->front().session_id, "s1");
    const auto log = opencode_log();
    EXPECT_THAT(log, ::testing::Contains("⚠ Skipping unreadable folder " + locked.string() + ": Permission denied"));
    EXPECT_THAT(log, ::testing::Contains("⚠ Skipping unreadable folder " + (data_ / "storage/session/p3").string() +
                                         ": Not a directory"));
}

TEST_F(OpenCodeScanTest, ListsProjectsThatStillExistNewestActivityFirst) {
    EXPECT_EQ(get_opencode_projects("~/.local/share/opencode"), std::vector<ProjectInfo>{});

    const std::string shop = worktree("shop"), site = worktree("site"), blank = worktree("blank");
    tree_.project("created", shop, {{"created", 1700000000123}});
    // The session at 1700000500000 decides the time of this project: 500 seconds after 22:13:20 is
    // 22:21:40. The later created time of the project record does not count.
    tree_.project("active", site, {{"updated", 1600000000000}, {"created", 1800000000000}});
    text_session("active", "s-active", 1700000500000);
    // Shares its name and its time with the first project but has another path, so both have to be
    // listed.
    tree_.project("same-name", (home_.path() / "other" / "shop").string(), {{"created", 1700000000123}});
    fs::create_directories(home_.path() / "other" / "shop");
    // With no time in the record and no session, the modification time of the folder is used.
    tree_.project("empty-time", blank, json::object());
    // This project and the deleted one carry the latest times of all, so they would come first if
    // they were not left out.
    tree_.project("root", "/", {{"created", 1900000000000}});
    text_session("root", "s-root", 1900000000000);
    tree_.project("deleted", (home_.path() / "gone").string(), {{"created", 1900000000000}});
    const timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    // Set after package.json was written, because creating a file in the folder changes its
    // modification time. The second element of times is the modification time, and 1500000000 is
    // 2017-07-14T02:40:00.
    ASSERT_EQ(::utimensat(AT_FDCWD, blank.c_str(), times, 0), 0);

    auto projects = get_opencode_projects("~/.local/share/opencode");
    ASSERT_TRUE(projects) << projects.error();
    ASSERT_EQ(projects->size(), 4u);
    EXPECT_EQ((*projects)[0], (ProjectInfo{"site", site, "2023-11-14T22:21:40+00:00"}));
    // The two shops have equal times, so their order is left open and only their paths are
    // required to differ.
    EXPECT_EQ((*projects)[1].name, "shop");
    EXPECT_EQ((*projects)[2].name, "shop");
    EXPECT_NE((*projects)[1].path, (*projects)[2].path);
    EXPECT_EQ((*projects)[1].lastModified, "2023-11-14T22:13:20.123+00:00");
    EXPECT_EQ((*projects)[3], (ProjectInfo{"blank", blank, "2017-07-14T02:40:00+00:00"}));
}

}  // namespace
}  // namespace sessalink::providers::opencode
