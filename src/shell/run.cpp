#include "shell/run.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "logs/app_log.h"
#include "platform/threads.h"
#include "shell/browser_bridge.h"
#include "shell/ipc.h"
#include "shell/window_gtk.h"

namespace sessalink::shell {
namespace {

// Ctrl-C ends the process within half a second whatever runs: this is what tasks that cannot be
// interrupted get to end by themselves.
constexpr auto stop_grace = std::chrono::milliseconds(250);

sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

int report_failed_setup(const std::string& error) {
    std::fprintf(stderr, "Failed to set up the application: %s\n", error.c_str());
    return 1;
}

// Waits at most `limit` for the background work and the tasks still running to end: a fetch
// waiting on a slow host, or a query holding the database, cannot be interrupted from here.
void shut_down_within(Ipc& ipc, std::chrono::milliseconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // Left running only when the process ends without waiting for it.
    std::thread([&ipc, done] {
        platform::name_this_thread("stop");
        ipc.shutdown();
        done->set_value();
    }).detach();
    finished.wait_for(limit);
}

int run_browser(Ipc& ipc, const std::shared_ptr<ShellAppHandle>& app) {
    // Blocked in every thread since the start (set_stop_signal_mask): only the wait below takes them.
    const sigset_t signals = stop_signals();

    auto options = bridge_options_from_environment();
    if (!options) {
        std::fprintf(stderr, "%s\n", options.error().c_str());
        return 1;
    }
    BrowserBridge bridge(ipc, std::move(*options));
    ipc.attach_window(bridge);
    app->set_sink([&bridge](const std::string& event, const nlohmann::ordered_json& payload) {
        bridge.push_event(event, payload);
    });
    if (auto ready = setup_app(ipc); !ready) return report_failed_setup(ready.error());
    if (auto port = bridge.start(); !port) {
        std::fprintf(stderr, "%s\n", port.error().c_str());
        return 1;
    }
    std::printf("Sessalink is running at %s\n", bridge.address().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    // Every call still open answers first, so that no serving thread waits on one, and the page's
    // connections can close at once.
    ipc.begin_stop();
    app->set_sink({});
    bridge.stop();
    finish_stop(ipc);
}

}  // namespace

void set_stop_signal_mask(ShellMode mode) {
    const sigset_t signals = stop_signals();
    pthread_sigmask(mode == ShellMode::browser ? SIG_BLOCK : SIG_UNBLOCK, &signals, nullptr);
}

void finish_stop(Ipc& ipc) {
    // Once the services have stopped nothing left needs to run: the window's teardown and the
    // libraries' clean-ups at exit kept the process up to two seconds more. What a task still
    // running past the grace would write is lost as in a kill, which loses nothing saved.
    shut_down_within(ipc, stop_grace);
    flush_app_log();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

ShellMode choose_mode() {
    if (const char* forced = std::getenv("SESSALINK_SHELL"); forced && std::string_view(forced) == "browser")
        return ShellMode::browser;
    return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY") ? ShellMode::desktop : ShellMode::browser;
}

int run_shell(const Manifest& manifest, const commands::CommandRouter& router, ShellMode mode) {
    auto app = std::make_shared<ShellAppHandle>();
    Ipc ipc(manifest, router, app);
    if (mode == ShellMode::browser) return run_browser(ipc, app);
    if (auto ran = run_desktop(manifest, ipc, app); !ran) return report_failed_setup(ran.error());
    return 0;
}

}  // namespace sessalink::shell
