// Stands in for the application in the updater tests: makes the page's calls of a self-update
// through the plugin host (check, download and install, restart) and prints every reply and event.
// Exits 1 at the first failure; on success the restart replaces this process.
#include <cstdio>
#include <cstdlib>
#include <future>

#include <nlohmann/json.hpp>

#include "shell/plugin_host.h"

namespace {

using namespace sessalink;

class NoWindow : public shell::WindowServices {
public:
    void open_dialog(shell::DialogOptions, shell::Reply reply) override { reply(fail("no window")); }
    Status set_theme(std::string_view) override { return {}; }
};

class PrintedEvents : public AppHandle {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::printf("%.*s: %s\n", static_cast<int>(event.size()), event.data(), payload.dump().c_str());
    }
};

[[noreturn]] void finish(int code) {
    std::fflush(stdout);
    std::_Exit(code);  // no leak report of the pool threads that never end
}

}  // namespace

int main() {
    auto manifest = shell::load_embedded_manifest();
    if (!manifest) {
        std::printf("manifest failed: %s\n", manifest.error().c_str());
        finish(1);
    }
    NoWindow window;
    shell::PluginHost host(*manifest, window, std::make_shared<PrintedEvents>());
    for (const char* operation : {"updater|check", "updater|download_and_install", "process|restart"}) {
        std::promise<Result<CommandValue>> answer;
        host.invoke(std::string("plugin:") + operation, nlohmann::json::object(),
                    [&answer](Result<CommandValue> result) { answer.set_value(std::move(result)); });
        const auto result = answer.get_future().get();
        if (!result) {
            std::printf("%s failed: %s\n", operation, result.error().c_str());
            finish(1);
        }
        std::printf("%s: %s\n", operation, result->dump().c_str());
        std::fflush(stdout);
    }
    std::printf("the restart returned\n");
    finish(1);
}
