#pragma once

#include <string>
#include <vector>

namespace sessalink {

struct ProgramRun {
    int exit_code = -1;  // -1 when the program did not exit normally
    std::string output;  // standard output
};

// Runs `argv` (the program looked up on PATH) with exactly the environment `env`, waits for it to
// end and collects its standard output. Throws when the program cannot be started.
ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// This process's environment, one "NAME=value" text per variable.
std::vector<std::string> current_environment();

}  // namespace sessalink
