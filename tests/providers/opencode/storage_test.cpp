/*
 * Covers the lookups on an OpenCode storage tree: listing projects and session ids, finding the
 * session of a part file, choosing the storage folder and naming projects. Trees are built with
 * StorageTree in temporary folders, with well-formed records written through its helpers and
 * damaged ones as raw text. A recurring rule is that a missing folder or a bad record gives less
 * output, while a path of the wrong kind can fail the whole call.
 */
#include "providers/opencode/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "providers/opencode/storage_tree.h"
#include "support/temp_home.h"

namespace sessalink::providers::opencode {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::StorageTree;
using ::testing::UnorderedElementsAre;

// Reduces projects to their ids, which the test compares without order, since a directory listing
// has none that can be relied on.
std::vector<std::string> ids_of(const std::vector<OpenCodeProject>& projects) {
    std::vector<std::string> ids;
    for (const auto& project : projects) ids.push_back(project.id);
    return ids;
}

TEST(OpenCodeStorageTest, ListsTheProjectFilesThatLoadAndReportsTheOthers) {
    TempDir dir;
    StorageTree tree(dir.path());
    // Nothing has been written yet: a missing project folder is an empty list, not an error.
    EXPECT_EQ(list_opencode_projects(tree.path()), std::vector<OpenCodeProject>{});

    tree.project("good", "/work/a");
    tree.write("project/null-vcs.json",
               {{"id", "null-vcs"}, {"worktree", "/w"}, {"time", json::object()}, {"vcs", nullptr}});
    // Removing just the last extension leaves "two.dots". A negative time is a valid integer and
    // loads.
    tree.write("project/two.dots.json", {{"id", "two.dots"}, {"worktree", "/w"}, {"time", {{"created", -1}}}});
    tree.write("project/no-worktree.json", {{"id", "x"}, {"time", json::object()}});
    tree.write("project/no-time.json", {{"id", "x"}, {"worktree", "/w"}});
    // Times have to be written as integers: 1.5 is refused, and so is 2e3 in the next file
    // although its value is whole.
    tree.write_raw("project/fraction.json", R"({"id":"x","worktree":"/w","time":{"created":1.5}})");
    tree.write_raw("project/exponent.json", R"({"id":"x","worktree":"/w","time":{"updated":2e3}})");
    // A complete record followed by a second one is refused as a whole, not read up to the first
    // closing brace.
    tree.write_raw("project/second.json", R"({"id":"x","worktree":"/w","time":{}} {})");
    // The extension match is case-sensitive, and the name ".json" counts as having no extension.
    // The broken content would add an error line if one of these were opened.
    for (const char* ignored : {"project/upper.JSON", "project/.json", "project/notes.txt"})
        tree.write_raw(ignored, "{");

    ::testing::internal::CaptureStderr();
    auto projects = list_opencode_projects(tree.path());
    // Taken before the assertions, so that a failed one cannot leave stderr captured.
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(projects) << projects.error();
    EXPECT_THAT(ids_of(*projects), UnorderedElementsAre("good", "null-vcs", "two.dots"));
    for (const auto& project : *projects) EXPECT_FALSE(project.vcs);
    const fs::path folder = tree.path() / "project";
    for (const char* bad : {"no-worktree", "no-time", "fraction", "exponent", "second"}) {
        EXPECT_THAT(errors, ::testing::HasSubstr("Failed to load project from " + (folder / bad).string() +
                                                 ".json: Failed to parse project JSON: "));
    }
    EXPECT_THAT(errors, ::testing::HasSubstr("missing field `worktree`"));
    EXPECT_THAT(errors, ::testing::HasSubstr("trailing characters"));
    // One line for each of the five bad files, which also shows that the ignored files were passed
    // over silently.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 5);
}

TEST(OpenCodeStorageTest, AProjectFolderThatIsAFileFailsTheListing) {
    TempDir dir;
    StorageTree tree(dir.path());
    // Something exists at the path but cannot be listed, so this is an error, unlike the missing
    // folder in the test above.
    tree.write_raw("project", "");
    EXPECT_EQ(list_opencode_projects(tree.path()).error(), "Failed to read project directory: Not a directory");
}

TEST(OpenCodeStorageTest, ListsSessionIdsFromFileNamesOnly) {
    TempDir dir;
    StorageTree tree(dir.path());
    EXPECT_EQ(list_opencode_sessions(tree.path(), "p"), std::vector<std::string>{});
    // The content is not JSON, so the id can come from nothing but the file name.
    tree.write_raw("session/p/ses_1.json", "not even json");
    tree.write_raw("session/p/a.b.json", "{}");
    for (const char* ignored : {"session/p/x.JSON", "session/p/.json", "session/p/y.json.tmp"})
        tree.write_raw(ignored, "{}");
    EXPECT_THAT(*list_opencode_sessions(tree.path(), "p"), UnorderedElementsAre("ses_1", "a.b"));
}

TEST(OpenCodeStorageTest, FindsThePartsSessionThroughItsMessage) {
    TempDir dir;
    StorageTree tree(dir.path());
    const fs::path part = tree.part("msg_1", "prt_1", {{"type", "text"}});
    // The part exists but its message does not, and the message is what leads to a session.
    EXPECT_EQ(session_id_for_part_file(tree.path(), part), std::nullopt);
    tree.message("ses_a", "msg_1", "user", json::object());
    EXPECT_EQ(session_id_for_part_file(tree.path(), part), "ses_a");
    // No such file exists; the message id can be taken from the folder name "other", and no
    // message has that id.
    EXPECT_EQ(session_id_for_part_file(tree.path(), tree.path() / "part" / "other" / "p.json"), std::nullopt);

    // An unreadable copy is passed over; an id that would leave its folder is never given out.
    TempDir second;
    StorageTree broken(second.path());
    broken.write_raw("message/ses_a/msg_1.json", "{");
    // The part path still lies in the first tree. The search runs in the tree passed as the first
    // argument, for msg_1 in both cases.
    EXPECT_EQ(session_id_for_part_file(broken.path(), part), std::nullopt);
    broken.message("ses_b", "msg_1", "user", json::object());
    EXPECT_EQ(session_id_for_part_file(broken.path(), part), "ses_b");
    TempDir third;
    StorageTree hostile(third.path());
    // The message lies in ses_c but names "../x" as its session. The result is nothing at all,
    // with no fallback to the folder name.
    hostile.write("message/ses_c/msg_1.json",
                  {{"id", "msg_1"}, {"role", "user"}, {"time", json::object()}, {"sessionID", "../x"}});
    EXPECT_EQ(session_id_for_part_file(hostile.path(), part), std::nullopt);
}

TEST(OpenCodeStorageTest, FindsTheStorageFolderAmongTheCandidateDataFolders) {
    TempHome home;
    const fs::path shared = home.path() / ".local/share/opencode";
    const fs::path roaming = home.path() / ".config/opencode";
    // No candidate exists yet; each step below adds one that ranks higher than those before it.
    EXPECT_EQ(find_opencode_storage_dir("~/.opencode"), std::nullopt);

    fs::create_directories(roaming / "storage");
    EXPECT_EQ(find_opencode_storage_dir("~/.opencode"), roaming / "storage");
    write_text_file(shared / "storage", "a file does not count");
    EXPECT_EQ(find_opencode_storage_dir("~/.opencode"), roaming / "storage");
    fs::remove(shared / "storage");
    fs::create_directories(shared / "storage");
    // With both folders present, .local/share wins over .config. The trailing slash on the
    // configured home makes no difference.
    EXPECT_EQ(find_opencode_storage_dir("~/.opencode/"), shared / "storage");
    fs::create_directories(home.path() / ".opencode/storage");
    // The storage folder inside the configured home comes ahead of the shared ones.
    EXPECT_EQ(find_opencode_storage_dir("~/.opencode"), home.path() / ".opencode/storage");
    // A configured home without storage falls back to the shared folder, even though
    // ~/.opencode/storage exists by now.
    EXPECT_EQ(find_opencode_storage_dir("/nowhere"), shared / "storage");

    // A ".opencode" home elsewhere looks beside it first.
    const fs::path elsewhere = home.path() / "tools";
    fs::create_directories(elsewhere / ".local/share/opencode/storage");
    // The folder beside the configured one is chosen although the user's own .local/share folder
    // also has storage.
    EXPECT_EQ(find_opencode_storage_dir((elsewhere / ".opencode").string()), elsewhere / ".local/share/opencode/storage");
}

TEST(OpenCodeStorageTest, NamesProjectsByTheLastComponentOfTheirWorktree) {
    const auto project = [](std::string worktree) { return OpenCodeProject{"id", {}, std::move(worktree), {}}; };
    // Five worktrees give two names: both shops merge in the set, with or without a trailing
    // slash, and "/" and "/a/.." give none. Backslashes separate components too, so the Windows
    // path yields "site".
    EXPECT_EQ(collect_opencode_project_name_set(
                  {project("/a/shop"), project("/b/shop/"), project("/"), project("/a/.."), project("C:\\work\\site")}),
              (std::set<std::string>{"shop", "site"}));
}

}  // namespace
}  // namespace sessalink::providers::opencode
