/*
 * Builds a real repository with the git command line in a temporary folder, then checks the
 * FileDiff list that get_session_diff returns, its JSON form and its error texts. SetUp leaves two
 * commits and two untracked files, and each SessionDiffTest case starts from that state and
 * changes it as needed. Line counts are compared with git's own numstat, and whole results with
 * golden JSON files. The language test at the end needs no repository.
 */
#include "project_files/git_diff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include <sys/stat.h>

#include "support/fifo_release.h"
#include "support/git_cli.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A: a.txt "one", bin.dat, gone.md. B: a.txt gains "two", b.rs added, gone.md deleted, bin.dat
// changed. Then c.py and an empty e.txt are left untracked.
class SessionDiffTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The repository sits one level below home_, so home_.path() itself can serve as a folder
        // that is no repository.
        repo_ = home_.path() / "repo";
        fs::create_directories(repo_);
        git(repo_, {"init", "-q", "-b", "main"});
        write_text_file(repo_ / "a.txt", "one\n");
        // The length is passed because the text starts with a NUL: without it the string would end
        // before its first byte. The NUL also makes git treat the file as binary.
        write_text_file(repo_ / "bin.dat", std::string("\0\1\2\3binary", 10));
        write_text_file(repo_ / "gone.md", "bye\n");
        commit_a_ = commit_all("A");
        write_text_file(repo_ / "a.txt", "one\ntwo\n");
        write_text_file(repo_ / "b.rs", "fn main() {}\n");
        fs::remove(repo_ / "gone.md");
        // Only the fourth byte differs from the first version, so the size stays at 10 and the
        // change shows in the content alone.
        write_text_file(repo_ / "bin.dat", std::string("\0\1\2\4binary", 10));
        commit_b_ = commit_all("B");
        write_text_file(repo_ / "c.py", "x\n");
        write_text_file(repo_ / "e.txt", "");
    }

    // Stages with -A so that deletions are committed too, which is how gone.md leaves commit B.
    // Returns the full hash without the line feed that rev-parse prints.
    std::string commit_all(const std::string& message) {
        git(repo_, {"add", "-A"});
        git(repo_, {"commit", "-q", "-m", message});
        auto hash = git(repo_, {"rev-parse", "HEAD"});
        return hash.substr(0, hash.find('\n'));
    }

    // A failed call is recorded with its error and yields an empty list, and the test goes on.
    // Callers that index the list must therefore assert its contents first.
    std::vector<FileDiff> diff(const std::string& first, const std::string& latest, bool is_active) {
        auto result = get_session_diff(repo_.string(), first, latest, is_active);
        EXPECT_TRUE(result.has_value()) << result.error();
        return result.value_or(std::vector<FileDiff>{});
    }

    // Reads new_path for deleted files as well: gone.md is expected in these lists under that
    // field.
    static std::vector<std::string> paths(const std::vector<FileDiff>& diffs) {
        std::vector<std::string> out;
        for (const auto& file : diffs) out.push_back(file.new_path);
        return out;
    }

    // `git diff --numstat` as path -> "added deleted" ("- -" for a binary file).
    std::map<std::string, std::string> numstat(const std::vector<std::string>& revisions) {
        std::vector<std::string> args = {"diff", "--numstat"};
        args.insert(args.end(), revisions.begin(), revisions.end());
        std::map<std::string, std::string> out;
        std::istringstream lines(git(repo_, args));
        // The counts are read as text, since git prints "-" for a binary file. Splitting at blanks
        // means that the paths used here must hold none.
        for (std::string added, deleted, path; lines >> added >> deleted >> path;) out[path] = added + " " + deleted;
        return out;
    }

    // Gives our result the same shape as numstat(), so the two maps can be compared directly.
    // Order is lost in a map and has to be checked through paths().
    static std::map<std::string, std::string> our_numstat(const std::vector<FileDiff>& diffs) {
        std::map<std::string, std::string> out;
        for (const auto& file : diffs) {
            out[file.new_path] = file.is_binary
                                     ? "- -"
                                     : std::to_string(file.stats.additions) + " " + std::to_string(file.stats.deletions);
        }
        return out;
    }

    static std::string golden(const std::string& name) {
        return read_text_file(fs::path(SESSALINK_FIXTURES_DIR) / "git_diff" / name);
    }

    TempHome home_;
    fs::path repo_;
    std::string commit_a_, commit_b_;
};

TEST_F(SessionDiffTest, LiveSessionListsUntrackedFilesFirstThenCommittedAndUncommittedChanges) {
    const auto diffs = diff(commit_a_, commit_b_, true);
    // dump(2) ends without a line feed while the golden file ends with one, hence the added "\n".
    EXPECT_EQ(file_diffs_json(diffs).dump(2) + "\n", golden("live_session.json"));

    // An assertion, because the fixed positions used below (1, 4 and begin() + 2) hold only for
    // exactly this list.
    ASSERT_EQ(paths(diffs), (std::vector<std::string>{"c.py", "e.txt", "a.txt", "b.rs", "bin.dat", "gone.md"}));
    // An empty untracked file still gets a hunk line, "+1,0", with no text lines after it.
    EXPECT_EQ(diffs[1].hunks.at(0),
              "Index: e.txt\n" + std::string(67, '=') + "\n--- /dev/null\t\n+++ e.txt\t\n@@ -0,0 +1,0 @@\n");
    const FileDiff& binary = diffs[4];
    EXPECT_TRUE(binary.is_binary);
    EXPECT_EQ(binary.stats, DiffStats{});
    EXPECT_FALSE(binary.old_content || binary.new_content);
    // The text stops after the file header, so a binary file has no "@@" part.
    EXPECT_THAT(binary.hunks.at(0), EndsWith("+++ bin.dat\t\n"));

    // git diff does not report untracked files, so the first two entries, c.py and e.txt, are left
    // out. With a single revision, numstat compares that commit with the working folder.
    auto tracked = our_numstat({diffs.begin() + 2, diffs.end()});
    EXPECT_EQ(tracked, numstat({commit_a_}));
}

TEST_F(SessionDiffTest, EndedSessionShowsOnlyTheCommittedChanges) {
    const auto diffs = diff(commit_a_, commit_b_, false);
    EXPECT_EQ(file_diffs_json(diffs).dump(2) + "\n", golden("ended_session.json"));
    // Two revisions make git compare the commits alone. Equal maps thus also prove that the
    // untracked c.py and e.txt are absent.
    EXPECT_EQ(our_numstat(diffs), numstat({commit_a_, commit_b_}));
}

TEST_F(SessionDiffTest, CommitTextsAreComparedAsGiven) {
    // The seven-character form names the same commit but is a different text. Ended, the session
    // compares A with itself and finds nothing; live, it compares A with the working folder and
    // finds all six files.
    const std::string abbreviated = commit_a_.substr(0, 7);
    EXPECT_TRUE(diff(abbreviated, commit_a_, false).empty());
    EXPECT_EQ(paths(diff(abbreviated, commit_a_, true)),
              (std::vector<std::string>{"c.py", "e.txt", "a.txt", "b.rs", "bin.dat", "gone.md"}));

    // The same text twice compares that commit with the working folder, live or not.
    EXPECT_EQ(paths(diff(commit_b_, commit_b_, false)), (std::vector<std::string>{"c.py", "e.txt"}));
    // Without the two untracked files the working folder equals commit B, so nothing is left to
    // report.
    fs::remove(repo_ / "c.py");
    fs::remove(repo_ / "e.txt");
    EXPECT_TRUE(diff(commit_b_, commit_b_, false).empty());
    EXPECT_TRUE(diff("HEAD", "HEAD", true).empty());
}

TEST_F(SessionDiffTest, FailuresNameTheStepThatFailed) {
    fs::create_directories(repo_ / "sub");
    const std::string sub = (repo_ / "sub").string();
    const std::string outside = home_.path().string();
    struct Case {
        std::string cwd, first, latest;
        bool is_active;
        std::string prefix;
    };
    // The rows follow the steps: open, find first, find latest, peel. A subfolder of the
    // repository fails to open, so the parent folders are not searched. "^{tree}" names an object
    // that exists but is no commit, so it is found and fails only at peeling.
    const std::vector<Case> cases = {
        {sub, commit_a_, commit_b_, true, "Failed to open git repository at " + sub + ": "},
        {outside, commit_a_, commit_b_, false, "Failed to open git repository at " + outside + ": "},
        {repo_.string(), "nope", commit_b_, true, "Failed to find first commit nope: "},
        {repo_.string(), commit_a_, "nope", true, "Failed to find latest commit nope: "},
        {repo_.string(), commit_a_ + "^{tree}", commit_b_, false, "Failed to peel first commit: "},
    };
    for (const auto& c : cases) {
        auto result = get_session_diff(c.cwd, c.first, c.latest, c.is_active);
        ASSERT_FALSE(result.has_value()) << c.prefix;
        EXPECT_THAT(result.error(), StartsWith(c.prefix));
        EXPECT_GT(result.error().size(), c.prefix.size()) << "the library's message follows";
    }
}

// libgit2 would wait for good on a configuration file that is a FIFO.
TEST_F(SessionDiffTest, AConfigurationFileThatIsAFifoFailsAtOnce) {
    const fs::path fifo = repo_ / "included";
    // Git resolves an include path from the folder of the file that holds it, so "../included" in
    // .git/config means repo_/included. The whole configuration is replaced, which is possible
    // because SetUp has finished its git commands.
    write_text_file(repo_ / ".git" / "config", "[include]\n\tpath = ../included\n");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Result<std::vector<FileDiff>> result;
    // Asserted, since result is filled inside the lambda and means something only once the call
    // has returned.
    ASSERT_TRUE(testing::returns_despite_fifos(
        [&] { result = get_session_diff(repo_.string(), commit_a_, commit_b_, true); }, {fifo}));
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith("Failed to open git repository at " + repo_.string() + ": "));
    EXPECT_THAT(result.error(), EndsWith("included: not a regular file (a FIFO)"));
}

// Any other file libgit2 opens that is a FIFO fails the diff, or is passed over, after a while.
TEST_F(SessionDiffTest, ARepositoryFileThatIsAFifoNeverHoldsTheDiff) {
    struct Case {
        const char* file;
        bool answers_ok;
    };
    // The index and the branch file are needed for an answer, so a FIFO there gives an error. A
    // .gitignore can be passed over, and the diff still succeeds.
    const Case cases[] = {{".git/index", false}, {".git/refs/heads/main", false}, {".gitignore", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path fifo = repo_ / c.file;
        const fs::path kept = repo_ / "kept";
        // A file that exists is moved aside and put back at the end of the round, so the next case
        // meets an intact repository. SetUp makes no .gitignore, so that case has nothing to move.
        if (fs::exists(fifo)) fs::rename(fifo, kept);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Result<std::vector<FileDiff>> result;
        // The latest commit is given as "main" and not as a hash, so that finding it leads through
        // refs/heads/main.
        ASSERT_TRUE(testing::returns_despite_fifos(
            [&] { result = get_session_diff(repo_.string(), commit_a_, "main", true); }, {fifo}));
        EXPECT_EQ(result.has_value(), c.answers_ok) << (result ? "" : result.error());
        fs::remove(fifo);
        if (fs::exists(kept)) fs::rename(kept, fifo);
    }
}

TEST_F(SessionDiffTest, TwoHunksAndUnreadableUntrackedText) {
    std::string lines;
    for (int i = 1; i <= 20; ++i) lines += "line " + std::to_string(i) + "\n";
    write_text_file(repo_ / "long.txt", lines);
    // This commit also takes in c.py and e.txt, so latin1.txt is the only untracked file later on.
    const auto base = commit_all("long");
    std::string changed = lines;
    changed.replace(0, 6, "LINE 1");
    changed.replace(changed.find("line 20"), 7, "LINE 20");
    write_text_file(repo_ / "long.txt", changed);
    // The byte E9 followed by a line feed is not valid UTF-8.
    write_text_file(repo_ / "latin1.txt", "caf\xe9\n");

    const auto diffs = diff(base, base, true);
    const auto long_file = std::find_if(diffs.begin(), diffs.end(), [](auto& f) { return f.new_path == "long.txt"; });
    ASSERT_NE(long_file, diffs.end());
    const std::string header = "Index: long.txt\n" + std::string(67, '=') + "\n--- long.txt\t\n+++ long.txt\t\n";
    EXPECT_EQ(long_file->hunks,
              std::vector<std::string>{header + "@@ -1,4 +1,4 @@\n-line 1\n+LINE 1\n line 2\n line 3\n line 4\n"
                                                "@@ -17,4 +17,4 @@\n line 17\n line 18\n line 19\n-line 20\n+LINE 20"});
    EXPECT_EQ(long_file->stats, (DiffStats{2, 2}));
    EXPECT_EQ(long_file->old_content, lines);
    EXPECT_EQ(long_file->new_content, changed);

    const auto latin1 = std::find_if(diffs.begin(), diffs.end(), [](auto& f) { return f.new_path == "latin1.txt"; });
    ASSERT_NE(latin1, diffs.end());
    // Text that cannot be read as UTF-8 leaves the file listed with its header only: no hunk, zero
    // counts and no content.
    EXPECT_EQ(latin1->hunks.at(0),
              "Index: latin1.txt\n" + std::string(67, '=') + "\n--- /dev/null\t\n+++ latin1.txt\t\n");
    EXPECT_EQ(latin1->stats, DiffStats{});
    EXPECT_FALSE(latin1->new_content);
}

TEST(DetectLanguageTest, ExtensionOfTheFileNameDecides) {
    // Only what follows the last dot of the file name counts, and case matters: "x.RS" gives
    // nothing. A dot in a folder name ("dir.rs/README") or at the start of the name (".rs") makes
    // no extension.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"src/main.rs", "rust"},
        {"a/b.tsx", "typescript"},
        {"x.h", "cpp"},
        {"x.c", "c"},
        {"notes.md", "markdown"},
        {"ci.yml", "yaml"},
        {"x.RS", {}},
        {"Makefile", {}},
        {"dir.rs/README", {}},
        {".rs", {}},
        {"archive.tar.gz", {}},
        {"style.sass", "scss"},
        {"run.bash", "bash"},
    };
    for (const auto& [path, language] : cases) EXPECT_EQ(detect_language(path), language) << path;
}

}  // namespace
}  // namespace sessalink
