/*
 * Checks the scan for instruction files such as CLAUDE.md, with the ignore rules that decide which
 * of them count. The fixture lays out one project tree; a test turns it into a Git repository or
 * leaves it plain, changes the ignore or configuration files, scans, and compares the relative
 * paths. Several tests put FIFOs in place of files that the scan or libgit2 would read, since
 * opening a FIFO for reading waits until a writer comes. The scan has to return in those cases
 * too.
 */
#include "project_files/context_files.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fifo_release.h"
#include "support/git_cli.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Keeps the order of the scan, so comparing the result checks the sorting as well.
std::vector<std::string> relative_paths(const std::vector<ContextFile>& files) {
    std::vector<std::string> out;
    for (const auto& file : files) out.push_back(file.relative_path);
    return out;
}

// A project inside a temporary home, so that the user's Git settings which a test writes to home_
// take part in the scan.
class ContextFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        project_ = home_.path() / "project";
        write_text_file(project_ / "CLAUDE.md", "root rules\n");
        write_text_file(project_ / "docs" / "agents.MD", "docs");
        write_text_file(project_ / ".claude" / "CLAUDE.md", "hidden");
        write_text_file(project_ / "node_modules" / "x" / "CLAUDE.md", "dependency");
        write_text_file(project_ / "scratch" / "GEMINI.md", "scratch");
        // Each ignore file hides a different folder: .gitignore hides node_modules and .ignore
        // hides scratch. The paths in a result therefore show which of the two was applied.
        write_text_file(project_ / ".gitignore", "node_modules/\n");
        write_text_file(project_ / ".ignore", "scratch/\n");
        // A folder with a matching name, which must not be listed as a file.
        fs::create_directories(project_ / "folder" / "CLAUDE.md");
        write_text_file(project_ / "README.md", "not an instruction file");
    }

    // Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failed
    // scan it returns an empty list, and the caller's comparison fails in turn.
    std::vector<ContextFile> scan() {
        auto files = scan_context_files_dir(project_.string());
        EXPECT_TRUE(files.has_value()) << files.error();
        return files.value_or(std::vector<ContextFile>{});
    }

    TempHome home_;
    fs::path project_;
};

TEST_F(ContextFilesTest, InsideARepositoryGitIgnoreAndIgnoreFilesExclude) {
    git(project_, {"init", "-q"});
    const auto files = scan();
    // Paths sort by byte: the dot (0x2E) comes before C (0x43), and C before d (0x64). The last
    // entry also shows that names match without regard to case.
    ASSERT_EQ(relative_paths(files), (std::vector<std::string>{".claude/CLAUDE.md", "CLAUDE.md", "docs/agents.MD"}));
    const ContextFile& docs = files[2];
    EXPECT_EQ(docs.file_name, "agents.MD");
    EXPECT_EQ(docs.content, "docs");
    EXPECT_EQ(docs.size, 4u);
    EXPECT_EQ(docs.file_path, fs::canonical(project_ / "docs" / "agents.MD").string());
    // Compares the dumped text, so the order of the keys counts too.
    EXPECT_EQ(context_files_json(files)[2].dump(), nlohmann::ordered_json({{"file_name", "agents.MD"},
                                                                           {"file_path", docs.file_path},
                                                                           {"relative_path", "docs/agents.MD"},
                                                                           {"content", "docs"},
                                                                           {"size", 4}})
                                                       .dump());
}

TEST_F(ContextFilesTest, OutsideARepositoryOnlyIgnoreFilesCount) {
    // Without a repository .gitignore has no effect, so the file in node_modules appears, while
    // .ignore still hides scratch.
    EXPECT_EQ(relative_paths(scan()),
              (std::vector<std::string>{".claude/CLAUDE.md", "CLAUDE.md", "docs/agents.MD", "node_modules/x/CLAUDE.md"}));
}

TEST_F(ContextFilesTest, GlobalGitIgnoreCountsInsideARepository) {
    git(project_, {"init", "-q"});
    // Git's default place for a user's global ignore file, read when core.excludesFile isn't set.
    write_text_file(home_.path() / ".config" / "git" / "ignore", "docs/\n");
    EXPECT_EQ(relative_paths(scan()), (std::vector<std::string>{".claude/CLAUDE.md", "CLAUDE.md"}));
}

// Git's files and the ignore files as FIFOs (a global one named by core.excludesFile too): each is
// passed over, and the scan answers.
TEST_F(ContextFilesTest, IgnoreAndGitFilesThatAreFifosNeverBlockTheScan) {
    git(project_, {"init", "-q"});
    const fs::path global = home_.path() / "global-ignore";
    write_text_file(home_.path() / ".gitconfig", "[core]\n\texcludesFile = " + global.string() + "\n");
    for (const fs::path& fifo : {project_ / ".gitignore", project_ / ".ignore", project_ / ".git" / "info" / "exclude",
                                 project_ / ".git" / "commondir", global}) {
        // mkfifo fails if the path exists, and some of these were written by SetUp or may come
        // from git init. The parent folder is made in case it is missing.
        fs::remove(fifo);
        fs::create_directories(fifo.parent_path());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
    }
    ::testing::internal::CaptureStderr();
    const auto paths = relative_paths(scan());
    ::testing::internal::GetCapturedStderr();
    // With both ignore files passed over nothing is hidden, so the files in node_modules and
    // scratch appear again.
    EXPECT_EQ(paths, (std::vector<std::string>{".claude/CLAUDE.md", "CLAUDE.md", "docs/agents.MD",
                                               "node_modules/x/CLAUDE.md", "scratch/GEMINI.md"}));
}

// libgit2 would wait for good on a configuration file that is a FIFO: the scan answers, the
// repository's ignore files still count.
TEST_F(ContextFilesTest, AGitConfigurationFileThatIsAFifoNeverBlocksTheScan) {
    struct Case {
        const char* name;
        fs::path fifo;
        // Empty in the first case, where the FIFO stands in the place of the configuration file
        // itself.
        fs::path includer;  // its configuration file names the FIFO, when set
    };
    const Case cases[] = {
        {"the repository's", project_ / ".git" / "config", {}},
        {"included by the repository's", home_.path() / "included", project_ / ".git" / "config"},
        {"included by the user's", home_.path() / "included", home_.path() / ".gitconfig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from a new repository and no user configuration, so an include from the
        // case before can't carry over.
        fs::remove_all(project_ / ".git");
        fs::remove(home_.path() / ".gitconfig");
        git(project_, {"init", "-q"});
        if (!c.includer.empty()) write_text_file(c.includer, "[include]\n\tpath = " + c.fifo.string() + "\n");
        fs::remove(c.fifo);
        // Made only after git init has run: that command reads the configuration as well and could
        // wait on the FIFO itself.
        ASSERT_EQ(mkfifo(c.fifo.c_str(), 0600), 0);
        std::vector<std::string> paths;
        EXPECT_TRUE(testing::returns_despite_fifos([&] { paths = relative_paths(scan()); }, {c.fifo}));
        EXPECT_EQ(paths, (std::vector<std::string>{".claude/CLAUDE.md", "CLAUDE.md", "docs/agents.MD"}));
        fs::remove(c.fifo);
    }
}

TEST_F(ContextFilesTest, UnreadableFilesAreLeftOutAndPathsSortAsBytes) {
    write_text_file(project_ / "Zed" / "claude.md", "z");
    // The byte 0xE9 opens a three-byte sequence in UTF-8 and nothing follows it, so the text is
    // invalid. The file is reported on stderr and left out, and the scan still succeeds.
    write_text_file(project_ / "bad" / "CLAUDE.md", "caf\xe9");
    ::testing::internal::CaptureStderr();
    const auto paths = relative_paths(scan());
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // Z (0x5A) sorts before d (0x64); an order that ignores case would put docs first. No
    // repository is made here, so node_modules isn't hidden.
    EXPECT_EQ(paths, (std::vector<std::string>{".claude/CLAUDE.md", "CLAUDE.md", "Zed/claude.md", "docs/agents.MD",
                                               "node_modules/x/CLAUDE.md"}));
    EXPECT_THAT(errors, HasSubstr("Failed to read context file " + (project_ / "bad" / "CLAUDE.md").string() +
                                  ": Failed to read file "));
}

TEST(ContextFilesCheckTest, TheScannedPathMustBeAnExistingFolder) {
    TempDir dir;
    write_text_file(dir.path() / "file", "x");
    const auto missing = (dir.path() / "missing").string();
    const auto file = (dir.path() / "file").string();
    // A missing path and a path to a file give different messages, and an existing folder with
    // nothing in it is an empty result, not an error.
    EXPECT_EQ(scan_context_files_dir(missing).error(), "Directory does not exist: " + missing);
    EXPECT_EQ(scan_context_files_dir(file).error(), "Path is not a directory: " + file);
    EXPECT_TRUE(scan_context_files_dir(dir.path().string())->empty());
}

}  // namespace
}  // namespace sessalink
