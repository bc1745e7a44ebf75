/*
 * Runs get_gemini_projects over Gemini homes built in a temporary folder and checks the list, the
 * warnings on stderr and the registry it leaves behind. A project gets its name from the registry
 * if its hash is known there, otherwise from the paths in its sessions, and falls back to a name
 * made from the hash. Failing to resolve one project costs a warning, while a missing Gemini home
 * or an unreadable registry fails the whole call. Each capture of stderr must be ended before the
 * next begins, as GoogleTest allows one at a time.
 */
#include "providers/gemini/projects.h"

#include <gtest/gtest.h>

#include "platform/digest.h"
#include "providers/gemini/gemini_home.h"
#include "providers/gemini/registry.h"

namespace sessalink::providers::gemini {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Folder times decide the order of the list, and adding or removing an entry in a folder updates
// its time, so call this after the last such change.
void set_modified(const fs::path& folder, std::chrono::seconds since_epoch) {
    fs::last_write_time(folder, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(since_epoch)));
}

TEST(GeminiProjects, ListsHashFoldersByRegistryOrSessionsNewestFirst) {
    // Inside sessalink, `testing` means sessalink::testing, so GoogleTest's own namespace needs
    // the leading `::` further down.
    testing::GeminiHome gemini;
    const fs::path tmp = gemini.gemini / "tmp";
    // None of the first three files can resolve the project: one is not named like a chat, one
    // does not parse, and one carries another projectHash. They must not cause a warning either.
    gemini.write_chat("notes.json", "not a chat");
    gemini.write_chat("session-broken.json", "{");
    gemini.write_chat("session-other.json", R"({"sessionId":"o","projectHash":"elsewhere","startTime":"a",
        "lastUpdated":"b","messages":[]})");
    gemini.write_chat("session-a.json", gemini.chat());
    const std::string bare = platform::sha256_hex("/nowhere");
    fs::create_directories(tmp / bare);
    // Neither this folder nor the stray file may show up in the list or in the warnings.
    fs::create_directories(tmp / "bin" / "chats");
    write_text_file(tmp / "stray.txt", "x");
    set_modified(tmp / gemini.hash, 10h);
    set_modified(tmp / bare, 11h);

    ::testing::internal::CaptureStderr();
    auto listed = get_gemini_projects("~/.gemini");
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    // The folder set to 11h comes before the one set to 10h. It has no chats to resolve it by, yet
    // it stays listed, under the first eight digits of its hash.
    EXPECT_EQ((*listed)[0], (ProjectInfo{"gemini-" + bare.substr(0, 8), bare, "1970-01-01T11:00:00+00:00"}));
    EXPECT_EQ((*listed)[1], (ProjectInfo{"shop", gemini.hash, "1970-01-01T10:00:00+00:00"}));
    EXPECT_EQ(warnings, "Warning: Could not resolve project info for " + bare + ": No chats directory found\n");

    auto registry = load_gemini_registry();
    ASSERT_TRUE(registry) << registry.error();
    // Only the resolved project is stored; the fallback name of the other is not.
    ASSERT_EQ(registry->projects.size(), 1u);
    const GeminiProjectEntry& entry = registry->projects.at(gemini.hash);
    EXPECT_EQ(entry.cwd, gemini.project.string());
    EXPECT_EQ(entry.name, "shop");
    EXPECT_EQ(read_text_file(*gemini_registry_path()),
              "{\n  \"projects\": {\n    \"" + gemini.hash + "\": {\n      \"cwd\": \"" + entry.cwd +
                  "\",\n      \"name\": \"shop\",\n      \"lastSeen\": \"" + entry.last_seen + "\"\n    }\n  }\n}");

    // A known hash is named from the registry: its chats are not needed any more.
    fs::remove_all(gemini.chats);
    // Removing the chats has just changed the folder's time; without this reset it would be the
    // newest and no longer at index 1.
    set_modified(tmp / gemini.hash, 10h);
    ::testing::internal::CaptureStderr();
    auto again = get_gemini_projects(gemini.gemini.string());
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find(gemini.hash), std::string::npos);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->at(1).name, "shop");
}

TEST(GeminiProjects, UnresolvableSessionsAndDriveRoots) {
    testing::GeminiHome gemini;
    // The path in the message leads to `C:\`, whose hash matches, but a drive root yields no name,
    // so resolving fails after the match.
    const std::string root_hash = platform::sha256_hex("C:\\");
    write_text_file(gemini.gemini / "tmp" / root_hash / "chats" / "session-r.json",
                    R"({"sessionId":"r","projectHash":")" + root_hash +
                        R"(","startTime":"a","lastUpdated":"b","messages":[{"id":"m","timestamp":"t","type":"user",)"
                        R"("content":"open C:\\dev\\a.txt"}]})");
    gemini.write_chat("session-q.json", R"({"sessionId":"q","projectHash":")" + gemini.hash +
                                            R"(","startTime":"a","lastUpdated":"b","messages":[]})");
    ::testing::internal::CaptureStderr();
    auto listed = get_gemini_projects(gemini.gemini.string());
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), 2u);
    EXPECT_NE(warnings.find("Warning: Could not resolve project info for " + root_hash +
                            ": Could not extract project name from path\n"),
              std::string::npos);
    EXPECT_NE(warnings.find("Warning: Could not resolve project info for " + gemini.hash +
                            ": Could not determine project info from sessions\n"),
              std::string::npos);
    // Neither project may leave an entry, although both are listed.
    EXPECT_TRUE(load_gemini_registry()->projects.empty());
}

TEST(GeminiProjects, FailuresOfTheWholeListing) {
    TempHome home;
    auto missing = get_gemini_projects("~/.gemini");
    ASSERT_FALSE(missing);
    // The message shows the expanded path, not the `~` that was passed in.
    EXPECT_EQ(missing.error(), "Gemini home directory not found: " + (home.path() / ".gemini").string());

    fs::create_directories(home.path() / ".gemini");
    auto no_tmp = get_gemini_projects("~/.gemini");
    ASSERT_TRUE(no_tmp);
    EXPECT_TRUE(no_tmp->empty());
    // A home without tmp is an empty list, not an error, and the call must not create a registry
    // on the way.
    EXPECT_FALSE(fs::exists(*gemini_registry_path()));

    fs::create_directories(home.path() / ".gemini" / "tmp");
    // A missing registry counts as empty, but an existing file without content is a parse error.
    // It fails the call even though tmp holds no project.
    write_text_file(*gemini_registry_path(), "");
    auto broken = get_gemini_projects("~/.gemini");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Failed to load project registry: EOF while parsing a value at line 1 column 0");
}

}  // namespace
}  // namespace sessalink::providers::gemini
