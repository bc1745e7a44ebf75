#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace sessalink::shell {

// The platform's part of updating the application in place; one backend file per platform.

// The path this process was started from, resolved on the first call (before any replacement).
const std::filesystem::path& running_executable();

// Puts `package` in the place of `executable` so that the path always names a whole program: the
// old file stays until the new one is complete on disk. Keeps the old file's permissions.
Status replace_executable(const std::filesystem::path& executable, std::string_view package);

// Runs `running_executable()` again with this process's arguments in place of this process; returns
// only on failure.
Status restart_application();

}  // namespace sessalink::shell
