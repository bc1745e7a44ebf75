#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace sessalink {

using GitRun = ProgramRun;

// Runs the git program in `dir` with fixed author, committer and dates and without the system
// configuration, so that the repositories tests build are the same on every run. Set HOME to a
// temporary folder (TempHome) first.
GitRun run_git(const std::filesystem::path& dir, const std::vector<std::string>& args);

// As run_git, and throws when git fails.
std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args);

}  // namespace sessalink
