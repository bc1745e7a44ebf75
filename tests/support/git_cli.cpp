#include "support/git_cli.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace sessalink {

namespace {

std::vector<std::string> git_environment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        if (std::string_view(*entry).starts_with("GIT_")) continue;
        env.emplace_back(*entry);
    }
    for (const char* fixed : {"GIT_CONFIG_NOSYSTEM=1", "GIT_AUTHOR_NAME=Test Author",
                              "GIT_AUTHOR_EMAIL=author@example.com", "GIT_AUTHOR_DATE=2024-01-02T03:04:05Z",
                              "GIT_COMMITTER_NAME=Test Author", "GIT_COMMITTER_EMAIL=author@example.com",
                              "GIT_COMMITTER_DATE=2024-01-02T03:04:05Z"}) {
        env.emplace_back(fixed);
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

GitRun run_git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"git", "-C", dir.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = git_environment();
    auto argv_pointers = pointers(argv);
    auto env_pointers = pointers(env);

    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "git", &actions, nullptr, argv_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    GitRun run;
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("cannot start git");
    }
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, got);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    auto run = run_git(dir, args);
    if (run.exit_code != 0) throw std::runtime_error("git " + (args.empty() ? "" : args.front()) + " failed");
    return run.output;
}

}  // namespace sessalink
