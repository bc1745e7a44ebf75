/*
 * Reads the git state of a real repository, then swaps one of its files at a time for a FIFO.
 * Opening a FIFO without a writer blocks, so the read has to return regardless and report an empty
 * state.
 */
#include "database/git_state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fifo_release.h"
#include "support/git_cli.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::database {
namespace {

namespace fs = std::filesystem;

// A live save reads HEAD for every session: a FIFO among the repository's files leaves the state
// unknown instead of holding the watcher.
TEST(GitState, HeadIsReadAndAFifoInTheRepositoryLeavesItUnknown) {
    TempHome home;
    const fs::path repo = home.path() / "repo";
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    write_text_file(repo / "a.txt", "a\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "A"});
    // Keeps the 40 hex digits of the commit id and drops the newline that git prints.
    const std::string head = git(repo, {"rev-parse", "HEAD"}).substr(0, 40);
    EXPECT_EQ(read_git_state(repo.string()), (SessionGitState{"main", head, head}));

    for (const char* file : {".git/refs/heads/main", ".git/config"}) {
        SCOPED_TRACE(file);
        const fs::path fifo = repo / file;
        const fs::path kept = repo / "kept";
        fs::rename(fifo, kept);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The filler values prove that the result was really overwritten with an empty state and
        // not just left alone.
        SessionGitState state{"x", "x", "x"};
        ASSERT_TRUE(testing::returns_despite_fifos([&] { state = read_git_state(repo.string()); }, {fifo}));
        EXPECT_EQ(state, SessionGitState{});
        fs::remove(fifo);
        // Puts the real file back, so the next round has a single FIFO in an otherwise intact
        // repository.
        fs::rename(kept, fifo);
    }
}

}  // namespace
}  // namespace sessalink::database
