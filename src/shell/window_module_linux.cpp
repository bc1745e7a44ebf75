/*
 * Takes the window module's bytes from the program's own read-only data, writes them to an
 * in-memory file and opens that with the dynamic linker. run_desktop then looks up the module's
 * single entry point and calls it with references to the manifest, the calls handler and the
 * remembered theme. Each step that fails ends the run with an error text, and the module can
 * report its own through a shared string.
 */
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "platform/error_text.h"
#include "shell/window_gtk.h"
#include "shell/window_module.h"
#include "shell/window_theme.h"

// The window module's bytes, compiled in so that the program stays one file.
asm(".section .rodata\n"
    ".balign 64\n"
    "sessalink_window_module_start:\n"
    ".incbin \"" SESSALINK_WINDOW_MODULE "\"\n"
    "sessalink_window_module_end:\n"
    ".previous\n");
// Declared as arrays, so each name is itself an address, and end minus start is the module's size.
extern "C" const char sessalink_window_module_start[];
extern "C" const char sessalink_window_module_end[];

namespace sessalink::shell {
namespace {

// Loads the module from an anonymous in-memory file; it stays loaded until the process ends.
Result<void*> load_window_module() {
    const int fd = ::memfd_create("sessalink-window", MFD_CLOEXEC);
    if (fd < 0) return fail(fmt::format("Failed to load the window: {}", platform::error_text(errno)));
    std::string_view bytes(sessalink_window_module_start,
                           static_cast<std::size_t>(sessalink_window_module_end - sessalink_window_module_start));
    // write may take fewer bytes than offered, so the loop drops what was taken and offers the
    // rest.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // Saved first, since close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return fail(fmt::format("Failed to load the window: {}", platform::error_text(error)));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of at its first call. The mapping
    // outlives the descriptor, which can be closed at once.
    void* module = ::dlopen(fmt::format("/proc/self/fd/{}", fd).c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);
    if (!module) return fail(fmt::format("Failed to load the window: {}", ::dlerror()));
    return module;
}

}  // namespace

Status run_desktop(const Manifest& manifest, Ipc& ipc, std::shared_ptr<ShellAppHandle> app) {
    auto module = load_window_module();
    if (!module) return std::unexpected(module.error());
    using Entry = bool (*)(const WindowRun*);
    auto entry = reinterpret_cast<Entry>(::dlsym(*module, "sessalink_run_window"));
    if (!entry) return fail(fmt::format("Failed to load the window: {}", ::dlerror()));
    std::string error;
    RememberedTheme theme = RememberedTheme::of_app(manifest.identifier);
    // Refers to locals of this call, so the module must not keep it after the entry point returns.
    const WindowRun run{manifest, ipc, std::move(app), theme, error};
    if (!entry(&run)) return fail(error);
    return {};
}

}  // namespace sessalink::shell
