#pragma once

#include <string_view>

#include "commands/router.h"
#include "shell/manifest.h"

namespace sessalink::shell {

enum class ShellMode { desktop, browser };

// Desktop when a display is available, unless SESSALINK_SHELL=browser.
ShellMode choose_mode();

// Serves the page in the chosen mode and returns the process's exit code when the shell ends.
int run_shell(const Manifest& manifest, const commands::CommandRouter& router, ShellMode mode);

}  // namespace sessalink::shell
