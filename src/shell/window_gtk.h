#pragma once

#include "platform/result.h"
#include "shell/ipc.h"
#include "shell/manifest.h"

namespace sessalink::shell {

// Runs the desktop shell: the manifest's window "main" with the embedded page on app://localhost/,
// the page's calls through a script message handler with reply, events through
// window.__sessalinkEmit. Returns when the window is closed, or the set-up error.
Status run_desktop(const Manifest& manifest, Ipc& ipc, std::shared_ptr<ShellAppHandle> app);

}  // namespace sessalink::shell
