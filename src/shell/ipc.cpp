#include "shell/ipc.h"

namespace sessalink::shell {

void ShellAppHandle::set_sink(Sink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void ShellAppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mutex_);
    if (sink_) sink_(std::string(event), payload);
}

Ipc::Ipc(const Manifest& manifest, const commands::CommandRouter& router, std::shared_ptr<ShellAppHandle> app)
    : manifest_(manifest), router_(router), app_(std::move(app)) {}

void Ipc::attach_window(WindowServices& window) { plugins_ = std::make_unique<PluginHost>(manifest_, window, app_); }

void Ipc::manage(AppStatePtr state) {
    std::lock_guard lock(state_mutex_);
    state_ = std::move(state);
}

AppStatePtr Ipc::state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
}

void Ipc::invoke(std::string cmd, nlohmann::json args, Reply reply) {
    if (PluginHost::is_plugin_call(cmd)) {
        if (!plugins_) return reply(fail("Plugins are not ready"));
        return plugins_->invoke(cmd, args, std::move(reply));
    }
    const std::string name = cmd;
    if (!router_.dispatch(std::move(cmd), std::move(args), reply, state(), app_))
        reply(fail(commands::command_not_found(name)));
}

std::string reply_envelope(const Result<CommandValue>& result) {
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    if (result) return "{\"ok\":true,\"value\":" + result->dump(-1, ' ', false, replace) + "}";
    return "{\"ok\":false,\"error\":" + nlohmann::json(result.error()).dump(-1, ' ', false, replace) + "}";
}

}  // namespace sessalink::shell
