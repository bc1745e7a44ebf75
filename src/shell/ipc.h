#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "app/setup.h"
#include "commands/router.h"
#include "shell/manifest.h"
#include "shell/plugin_host.h"

namespace sessalink::shell {

// The shell's side of AppHandle: events go to whichever transport serves the page. Emitting never
// blocks: each transport queues or posts the event.
class ShellAppHandle : public AppHandle {
public:
    using Sink = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;
    void set_sink(Sink sink);
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

private:
    std::mutex mutex_;
    Sink sink_;
};

// One entry for the page's calls, whatever the transport: plugins first, then the command router,
// then "Command {name} not found". Also the set-up's view of the shell.
class Ipc : public ShellSetup {
public:
    Ipc(const Manifest& manifest, const commands::CommandRouter& router, std::shared_ptr<ShellAppHandle> app);

    // Plugins need the window; the transport attaches itself before the page can call.
    void attach_window(WindowServices& window);
    void invoke(std::string cmd, nlohmann::json args, Reply reply);

    AppHandlePtr app_handle() override { return app_; }
    void manage(AppStatePtr state) override;
    bool has_window(std::string_view label) const override { return manifest_.window(label) != nullptr; }

private:
    AppStatePtr state() const;

    const Manifest& manifest_;
    const commands::CommandRouter& router_;
    std::shared_ptr<ShellAppHandle> app_;
    std::unique_ptr<PluginHost> plugins_;
    mutable std::mutex state_mutex_;
    AppStatePtr state_;
};

// The reply envelope both transports send: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string reply_envelope(const Result<CommandValue>& result);

}  // namespace sessalink::shell
