#pragma once

#include <memory>
#include <string>

#include "shell/ipc.h"
#include "shell/manifest.h"
#include "shell/window_theme.h"

namespace sessalink::shell {

// What the executable hands the window module's entry point, `sessalink_run_window`, which
// returns false with `error` set when the window could not be set up.
struct WindowRun {
    const Manifest& manifest;
    Ipc& ipc;
    std::shared_ptr<ShellAppHandle> app;
    RememberedTheme& theme;
    std::string& error;
};

}  // namespace sessalink::shell
