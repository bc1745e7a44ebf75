/*
 * Runs git through run_program with an environment rebuilt on each call: the current one, less its
 * git variables, plus fixed ones. HOME passes through, so the caller's choice of home decides
 * which user configuration git reads.
 */
#include "support/git_cli.h"

#include <stdexcept>

namespace sessalink {

namespace {

std::vector<std::string> git_environment() {
    std::vector<std::string> env;
    for (auto& entry : current_environment()) {
        // An inherited GIT_DIR, for example, would send git to another repository than `dir`.
        // Dropping these also keeps the fixed entries below free of duplicates.
        if (entry.starts_with("GIT_")) continue;
        env.push_back(std::move(entry));
    }
    for (const char* fixed :
         {"GIT_CONFIG_NOSYSTEM=1", "GIT_AUTHOR_NAME=Test Author", "GIT_AUTHOR_EMAIL=author@example.com",
          "GIT_AUTHOR_DATE=2024-01-02T03:04:05Z", "GIT_COMMITTER_NAME=Test Author",
          "GIT_COMMITTER_EMAIL=author@example.com", "GIT_COMMITTER_DATE=2024-01-02T03:04:05Z"}) {
        env.emplace_back(fixed);
    }
    return env;
}

}  // namespace

GitRun run_git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"git", "-C", dir.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, git_environment());
}

std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    auto run = run_git(dir, args);
    if (run.exit_code != 0) throw std::runtime_error("git " + (args.empty() ? "" : args.front()) + " failed");
    return run.output;
}

}  // namespace sessalink
