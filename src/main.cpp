/*
 * Runs the start-up sequence: the signal mask follows from the chosen mode, the manifest is loaded
 * on a separate thread, and both manifest and router are handed to run_shell, whose return value
 * becomes the exit status. They are locals of main, so they outlive that call.
 */
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/runtime.h"
#include "commands/router.h"
#include "platform/error_text.h"
#include "platform/memory.h"
#include "shell/manifest.h"
#include "shell/run.h"

namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// The application context is built on its own thread with a large stack; any failure ends the
// process with code 101.
sessalink::shell::Manifest build_context() {
    struct Job {
        sessalink::Result<sessalink::shell::Manifest> result = sessalink::fail("not built");
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_bytes);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            static_cast<Job*>(data)->result = sessalink::shell::load_embedded_manifest();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        // pthread_create returns its error number instead of setting errno, so the text is made
        // from that value.
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                     sessalink::platform::error_text(created).c_str());
        std::exit(101);  // NOLINT(concurrency-mt-unsafe): no other thread runs yet
    }
    // The thread writes into job on this stack, so the join must come before job is read or goes
    // out of scope.
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "The generated application context failed during its creation: %s\n",
                     job.result.error().c_str());
        std::exit(101);  // NOLINT(concurrency-mt-unsafe): no other thread runs yet
    }
    return std::move(*job.result);
}

}  // namespace

int main() {
    sessalink::platform::tune_allocator();
    const sessalink::shell::ShellMode mode = sessalink::shell::choose_mode();
    // A new thread inherits its creator's signal mask, so this comes before build_context starts
    // one and before the executors are requested.
    sessalink::shell::set_stop_signal_mask(mode);
    const sessalink::shell::Manifest manifest = build_context();
    const sessalink::commands::CommandRouter router(sessalink::runtime().get_executor(),
                                                    sessalink::waiting_runtime().get_executor(),
                                                    sessalink::commands::command_table());
    return sessalink::shell::run_shell(manifest, router, mode);
}
