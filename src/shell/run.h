#pragma once

#include <string_view>

#include "commands/router.h"
#include "shell/manifest.h"

namespace sessalink::shell {

enum class ShellMode { desktop, browser };

// Desktop when a display is available, unless SESSALINK_SHELL=browser.
ShellMode choose_mode();

// Browser mode's stop waits for SIGINT and SIGTERM on the main thread: they are blocked in every
// thread, so none takes their default action and ends the process without its stop. Called before
// any other thread starts, which then inherits the mask; in desktop mode the window's loop takes
// them, so they stay open.
void set_stop_signal_mask(ShellMode mode);

class Ipc;

// The application's stop once the page's transport is closed: the background work and the tasks
// still running get a moment to end, then the process ends at once with code 0, its logs written.
// Past that moment it loses only what they would still write, as a kill does.
[[noreturn]] void finish_stop(Ipc& ipc);

// Serves the page in the chosen mode and returns the process's exit code when the shell ends.
int run_shell(const Manifest& manifest, const commands::CommandRouter& router, ShellMode mode);

}  // namespace sessalink::shell
