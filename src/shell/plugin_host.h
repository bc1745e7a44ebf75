#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/app_handle.h"
#include "commands/command_value.h"
#include "platform/result.h"
#include "shell/manifest.h"
#include "shell/plugins/http_fetch.h"
#include "shell/plugins/updater.h"

namespace sessalink::shell {

using Reply = std::function<void(Result<CommandValue>)>;

// The event that carries the progress of `updater|download_and_install` to the page.
inline constexpr std::string_view update_progress_event = "updater-download-progress";

struct DialogOptions {
    bool directory = false;
    bool multiple = false;
    std::string title;
    std::string default_path;
};

// What the plugins need of the window; the browser bridge has its own headless version.
class WindowServices {
public:
    virtual ~WindowServices() = default;
    // The answer is a path, a list of paths (multiple) or null when cancelled; `reply` may run on any thread.
    virtual void open_dialog(DialogOptions options, Reply reply) = 0;
    virtual Status set_theme(std::string_view theme) = 0;
};

// Calls of the form "plugin:<name>|<operation>": served here, never by the command router. Each
// operation checks its permission in the manifest's capability set first.
class PluginHost {
public:
    PluginHost(const Manifest& manifest, WindowServices& window, AppHandlePtr app);

    static bool is_plugin_call(std::string_view cmd) { return cmd.starts_with("plugin:"); }
    void invoke(std::string_view cmd, const nlohmann::json& args, Reply reply);

private:
    const Manifest& manifest_;
    WindowServices& window_;
    AppHandlePtr app_;
    FetchScope fetch_scope_;
    FetchSlots fetch_slots_;
    // Shared with the tasks that run its checks and downloads.
    std::shared_ptr<Updater> updater_;
};

}  // namespace sessalink::shell
