/*
 * Starts a program with its standard output on a pipe, reads that pipe to its end, and only then
 * collects the exit status. Standard input and error are left as this process has them.
 */
#include "support/run_program.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace sessalink {
namespace {

// The result points into `texts` and ends with the null that posix_spawnp expects, so `texts` must
// outlive it and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    return env;
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // posix_spawnp takes pointers to mutable characters, hence copies of the constant arguments.
    // `argv` must hold at least the program's name.
    auto argv_texts = argv;
    auto env_texts = env;
    auto argv_pointers = pointers(argv_texts);
    auto env_pointers = pointers(env_texts);

    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv_texts.front().c_str(), &actions, nullptr, argv_pointers.data(),
                                     env_pointers.data());
    // The parent's write end is closed next, before reading: while it stayed open, the loop below
    // would never reach the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("cannot start " + argv_texts.front());
    }
    ProgramRun run;
    char buffer[4096];
    // Output is drained before waiting, since a program that fills the pipe would block and never
    // exit.
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit with 3 gives 3; a program ended by a signal gives -1.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace sessalink
