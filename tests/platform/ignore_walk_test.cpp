/*
 * Tests glob matching on its own, then the directory walk that applies ignore patterns, with git's
 * own answers as the yardstick for one whole tree. The walk tests lay out a tree in a temporary
 * directory, run walk_ignoring with one callback for kept entries and one for errors, and compare
 * the collected relative paths as a set, which leaves the order of the walk open. Where no trouble
 * is expected they go through walk, which turns a reported error into a failure; the two tests
 * that expect errors collect them in a list instead.
 */
#include "platform/ignore_walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>

#include "support/git_cli.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::platform {
namespace {

namespace fs = std::filesystem;

// ADD_FAILURE marks the test as failed without leaving it, so the walk runs on and the caller
// still compares what was found. Call walk_ignoring directly where errors are expected.
std::set<std::string> walk(const fs::path& root, const IgnoreWalkOptions& options = {}) {
    std::set<std::string> seen;
    walk_ignoring(
        root, options,
        [&](const fs::directory_entry& entry) { seen.insert(entry.path().lexically_relative(root).string()); },
        [](const std::string& error) { ADD_FAILURE() << error; });
    return seen;
}

TEST(GlobMatchesTest, WildcardsStopAtSlashesExceptWholeDoubleStars) {
    struct Case {
        std::string glob, path;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"*.log", "a.log", true},
        {"*.log", "dir/a.log", false},
        {"a?c", "abc", true},
        {"a?c", "a/c", false},
        {"**/x", "x", true},
        {"**/x", "a/b/x", true},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**", "a/x/y", true},
        {"a/**", "a", false},
        {"a**b", "a/b", false},
        {"a**b", "axxb", true},
        {"[a-c]x", "bx", true},
        {"[!a-c]x", "bx", false},
        {"[^a]x", "zx", true},
        {"[]]", "]", true},
        {"[[:digit:]]", "7", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"[unclosed", "[unclosed", true},
        {"Foo", "foo", false},
        {"a*/**/b*", "ax/y/z/bq", true},
        {"**/a*b/**", "x/aqb/y", true},
        {"**/a*b/**", "x/aqb", false},
        {"**/a/b", "x/a/b", true},
        {"**/a/b", "a/x/b", false},
        {"**/a/**/b", "a/x/a/b", true},
        {"**/b*/**/c", "a/bx/c", true},
        {"**/b*/**/c", "a/bx", false},
        {"*x/y*", "ax/yb", true},
        {"*x/y*", "ax/y/b", false},
        {"a*/*b", "a/b", true},
        {"a*b*c", "abxbxc", true},
        {"a*b*c", "ab/c", false},
        {"*a?", "xaab", true},
        {"x[/]y", "x/y", false},
        {"a\\/**/b", "a/c/b", true},
        // Many stars: what a star took is never tried again, or this would take exponential time.
        {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(200, 'a'), false},
        {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(200, 'a') + "b", true},
        {"**/**/**/**/**/**/**/**/**/**/**/x", "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/y", false},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_matches(c.glob, c.path), c.matches) << c.glob << " ~ " << c.path;
}

// The walker must keep exactly the entries that git does not ignore.
TEST(IgnoreWalkTest, AgreesWithGitCheckIgnore) {
    TempHome home;
    const fs::path repo = home.path() / "repo";
    fs::create_directories(repo);
    git(repo, {"init", "-q"});
    write_text_file(repo / ".gitignore", "# comment\n*.log\n!keep.log\n/root-only.txt\nbuild/\ndocs/**/gen\n**/cache\n"
                                         "trailing\\ \nspaced   \n\\#hash\n\\!bang\nvendor/*\n!vendor/kept\n");
    // The deeper file outranks the root's: !important.log brings back sub/important.log, while
    // sub/b.log stays ignored by *.log. nested/ has no slash but the last, so it matches at any
    // depth below sub, as in sub/y/nested.
    write_text_file(repo / "sub" / ".gitignore", "*.tmp\n!important.log\nnested/\n");
    write_text_file(repo / ".git" / "info" / "exclude", "excluded-by-info\n");
    write_text_file(home.path() / "global-ignore", "global-*\n");
    git(repo, {"config", "core.excludesFile", (home.path() / "global-ignore").string()});

    const std::vector<std::string> files = {"a.log",          "keep.log",
                                            "sub/b.log",      "sub/important.log",
                                            "root-only.txt",  "sub/root-only.txt",
                                            "build/out.o",    "sub/build/out.o",
                                            "build.txt",      "docs/gen/x",
                                            "docs/a/b/gen/x", "docs/a/gen.txt",
                                            "cache/x",        "deep/er/cache/y",
                                            "trailing ",      "spaced",
                                            "#hash",          "!bang",
                                            "vendor/x",       "vendor/kept/y",
                                            "sub/x.tmp",      "sub/nested/z",
                                            "sub/y/nested/z", "excluded-by-info",
                                            "global-one",     "ok/.hidden/f",
                                            "ok/file.txt"};
    for (const auto& file : files) write_text_file(repo / file, "x");

    std::set<std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(repo)) {
        const auto relative = entry.path().lexically_relative(repo).string();
        if (relative == ".git" || relative.starts_with(".git/")) continue;
        all.insert(relative);
    }
    std::vector<std::string> check = {"check-ignore", "--"};
    check.insert(check.end(), all.begin(), all.end());
    // Erasing what check-ignore prints leaves the kept entries. It prints an ignored directory and
    // also the paths below it, so build and build/out.o both go, which agrees with a walk that
    // never enters build.
    std::set<std::string> expected = all;
    std::istringstream ignored(run_git(repo, check).output);
    for (std::string line; std::getline(ignored, line);) expected.erase(line);

    // git config ends the value with a line feed, which is cut off below; left in, the path would
    // name another file.
    const auto global = git(repo, {"config", "core.excludesFile"});
    EXPECT_EQ(walk(repo, {fs::path(global.substr(0, global.find('\n')))}), expected);
    EXPECT_TRUE(expected.contains("vendor/kept/y"));
    EXPECT_FALSE(expected.contains("global-one"));
}

TEST(IgnoreWalkTest, IgnoreFilesApplyEverywhereGitIgnoreFilesOnlyInARepository) {
    TempDir dir;
    const fs::path top = dir.path() / "top";
    // This file lies above the root of the walk and still hides top/from-parent, so ignore files
    // of parent directories count.
    write_text_file(dir.path() / ".ignore", "from-parent\n");
    write_text_file(top / ".gitignore", "git-ignored\n");
    write_text_file(top / ".ignore", "ignored/\n");
    for (const auto* file : {"git-ignored", "ignored/f", "from-parent", "kept/.hidden/f"})
        write_text_file(top / file, "x");
    fs::create_directories(dir.path() / "elsewhere" / "inside");
    write_text_file(dir.path() / "elsewhere" / "inside" / "f", "x");
    // The expected sets hold link but nothing below it: a link to a directory is reported and not
    // followed.
    fs::create_directory_symlink(dir.path() / "elsewhere", top / "link");

    EXPECT_EQ(walk(top), (std::set<std::string>{".gitignore", ".ignore", "git-ignored", "kept", "kept/.hidden",
                                                "kept/.hidden/f", "link"}));

    // A repository makes .gitignore count; .ignore wins over it.
    fs::create_directories(top / ".git");
    // Both files now name git-ignored, with opposite results, and .gitignore alone names kept/.
    // The next walk thus shows that .gitignore is read and also which file wins.
    write_text_file(top / ".ignore", "ignored/\n!git-ignored\n");
    write_text_file(top / ".gitignore", "git-ignored\nkept/\n");
    EXPECT_EQ(walk(top), (std::set<std::string>{".gitignore", ".ignore", "git-ignored", "link"}));
}

// Ignore files and git's small files that are FIFOs or links to a device are reported and passed
// over: none blocks the walk or fills memory.
TEST(IgnoreWalkTest, IgnoreFilesThatAreNotRegularFilesAreReportedAndTheWalkGoesOn) {
    TempDir dir;
    const fs::path top = dir.path() / "top";
    write_text_file(top / "kept", "x");
    write_text_file(top / "inner" / "kept", "x");
    fs::create_directories(top / ".git" / "info");
    // Opening a FIFO for reading waits for a writer, and none comes here, so a plain open would
    // hang the test.
    ASSERT_EQ(mkfifo((top / ".gitignore").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((top / ".git" / "info" / "exclude").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((top / ".git" / "commondir").c_str(), 0600), 0);
    // /dev/zero has no end, so reading it whole would go on growing.
    fs::create_symlink("/dev/zero", top / ".ignore");
    fs::create_symlink("/dev/zero", top / "inner" / ".gitignore");
    const fs::path global = dir.path() / "global-ignore";
    ASSERT_EQ(mkfifo(global.c_str(), 0600), 0);

    std::set<std::string> seen;
    std::vector<std::string> errors;
    walk_ignoring(
        top, {global},
        [&](const fs::directory_entry& entry) { seen.insert(entry.path().lexically_relative(top).string()); },
        [&](const std::string& error) { errors.push_back(error); });
    EXPECT_EQ(seen, (std::set<std::string>{".gitignore", ".ignore", "inner", "inner/.gitignore", "inner/kept", "kept"}));
    // Exactly five errors are expected. The FIFO at .git/commondir must not block either, but it
    // gets no message of its own. For the links to /dev/zero the end of the message is left open.
    EXPECT_THAT(errors, ::testing::UnorderedElementsAre(
                            global.string() + ": cannot read ignore file: not a regular file (a FIFO)",
                            (top / ".git" / "info" / "exclude").string() +
                                ": cannot read ignore file: not a regular file (a FIFO)",
                            (top / ".gitignore").string() + ": cannot read ignore file: not a regular file (a FIFO)",
                            ::testing::StartsWith((top / ".ignore").string() + ": cannot read ignore file: not a "
                                                                               "regular file"),
                            ::testing::StartsWith((top / "inner" / ".gitignore").string() +
                                                  ": cannot read ignore file: not a regular file")));
}

// A pattern longer than the bound is left out and said so; one at the bound still counts.
TEST(IgnoreWalkTest, PatternsLongerThanTheBoundAreLeftOutAndReported) {
    TempDir dir;
    const fs::path top = dir.path() / "top";
    const std::size_t bound = IgnorePatterns::kLongestPattern;
    const std::string at_bound = std::string(bound - 1, '*') + "a";
    // The first and third patterns are bound + 1 bytes long. If the first were applied, or merely
    // cut to the bound, its stars would hide all entries, .ignore included. The second is exactly
    // bound bytes long and hides the file a.
    write_text_file(top / ".ignore",
                    std::string(bound + 1, '*') + "\n" + at_bound + "\n" + std::string(bound, 'b') + "*\n");
    write_text_file(top / "a", "x");
    write_text_file(top / std::string(200, 'b'), "x");

    std::set<std::string> seen;
    std::vector<std::string> errors;
    walk_ignoring(
        top, {}, [&](const fs::directory_entry& entry) { seen.insert(entry.path().lexically_relative(top).string()); },
        [&](const std::string& error) { errors.push_back(error); });
    EXPECT_EQ(seen, (std::set<std::string>{".ignore", std::string(200, 'b')}));
    // One message for the ignore file carries the count, not one message for each pattern.
    EXPECT_THAT(errors, ::testing::ElementsAre((top / ".ignore").string() + ": 2 patterns longer than " +
                                               std::to_string(bound) + " bytes left out"));
}

}  // namespace
}  // namespace sessalink::platform
