#include "shell/ipc.h"

#include <atomic>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "base/runtime.h"
#include "base/stopping.h"
#include "platform/json_read.h"
#include "platform/json_writer.h"

namespace sessalink::shell {

void ShellAppHandle::set_sink(Sink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void ShellAppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mutex_);
    if (sink_) sink_(std::string(event), payload);
}

// Every call not yet answered, so that the stop can answer them all.
struct Ipc::OpenCalls {
    struct Call {
        std::atomic<bool> answered{false};
        Reply reply;
    };

    std::mutex mutex;
    bool stopping = false;
    std::unordered_set<std::shared_ptr<Call>> open;

    // A reply that answers once, whoever comes first: the call itself or the stop. None once stopping.
    static std::optional<Reply> track(const std::shared_ptr<OpenCalls>& self, Reply reply) {
        auto call = std::make_shared<Call>();
        call->reply = std::move(reply);
        {
            std::lock_guard lock(self->mutex);
            if (self->stopping) return std::nullopt;
            self->open.insert(call);
        }
        return [calls = std::weak_ptr<OpenCalls>(self), call](Result<CommandValue> value) {
            if (call->answered.exchange(true)) return;
            call->reply(std::move(value));
            if (auto alive = calls.lock()) {
                std::lock_guard lock(alive->mutex);
                alive->open.erase(call);
            }
        };
    }

    void answer_all(const std::string& error) {
        std::unordered_set<std::shared_ptr<Call>> calls;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            calls.swap(open);
        }
        for (const auto& call : calls)
            if (!call->answered.exchange(true)) call->reply(fail(error));
    }
};

Ipc::Ipc(const Manifest& manifest, const commands::CommandRouter& router, std::shared_ptr<ShellAppHandle> app)
    : manifest_(manifest), router_(router), app_(std::move(app)), open_calls_(std::make_shared<OpenCalls>()) {}

void Ipc::attach_window(WindowServices& window) { plugins_ = std::make_unique<PluginHost>(manifest_, window, app_); }

void Ipc::manage(AppStatePtr state) {
    std::lock_guard lock(state_mutex_);
    state_ = std::move(state);
}

AppStatePtr Ipc::state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
}

// Open calls are answered before the stop interrupts their work, so each gets the stopping text
// rather than whatever its interrupted work would have said first.
void Ipc::begin_stop() {
    open_calls_->answer_all(std::string(application_stopping_text));
    stop_application();
}

void Ipc::shutdown() {
    begin_stop();
    if (auto running = state()) stop_background_work(*running);
    // Tasks still running answer through the window and use the plugins: they end before either goes.
    runtime().stop();
    waiting_runtime().stop();
    fetch_runtime().stop();
    runtime().join();
    waiting_runtime().join();
    fetch_runtime().join();
}

void Ipc::invoke(const std::string& cmd, nlohmann::json args, const Reply& reply) {
    auto tracked = OpenCalls::track(open_calls_, reply);
    if (!tracked) return reply(fail(std::string(application_stopping_text)));
    Reply once = std::move(*tracked);
    try {
        if (PluginHost::is_plugin_call(cmd)) {
            if (!plugins_) return once(fail("Plugins are not ready"));
            return plugins_->invoke(cmd, args, once);
        }
        if (!router_.dispatch(cmd, std::move(args), once, state(), app_)) once(fail(commands::command_not_found(cmd)));
    } catch (const std::exception& e) {
        once(fail(fmt::format("The call failed: {}", e.what())));
    }
}

Result<PageRequest> read_request(std::string_view text) {
    if (!platform::json::is_valid_utf8(text)) return fail("invalid request: the body is not valid UTF-8");
    auto body = platform::json::parse(text);
    if (!body) return fail(fmt::format("invalid request: {}", body.error()));
    auto cmd = body->is_object() ? body->find("cmd") : body->end();
    if (!body->is_object() || cmd == body->end() || !cmd->is_string())
        return fail("invalid request: expected {\"cmd\":…,\"args\":{…}}");
    auto args = body->find("args");
    return PageRequest{cmd->get<std::string>(), args == body->end() ? nlohmann::json::object() : std::move(*args)};
}

namespace {

// Writes `value` as the general writer does, with the vectorised string writer: a reply of many
// transcripts is mostly text. False, with the buffer in an unknown state, at text that is not UTF-8.
bool append_value(std::string& out, const CommandValue& value) {
    if (value.is_string())
        return static_cast<bool>(platform::append_json_string(out, value.get_ref<const std::string&>()));
    if (value.is_array()) {
        out.push_back('[');
        for (auto element = value.begin(); element != value.end(); ++element) {
            if (element != value.begin()) out.push_back(',');
            if (!append_value(out, *element)) return false;
        }
        out.push_back(']');
        return true;
    }
    if (value.is_object()) {
        out.push_back('{');
        for (auto member = value.begin(); member != value.end(); ++member) {
            if (member != value.begin()) out.push_back(',');
            if (!platform::append_json_string(out, member.key())) return false;
            out.push_back(':');
            if (!append_value(out, member.value())) return false;
        }
        out.push_back('}');
        return true;
    }
    out += value.dump();
    return true;
}

}  // namespace

std::string reply_envelope(const Result<CommandValue>& result) {
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    if (result) {
        // Text that is not UTF-8 keeps the replacing writer below.
        std::string reply = "{\"ok\":true,\"value\":";
        if (append_value(reply, *result)) {
            reply.push_back('}');
            return reply;
        }
        return "{\"ok\":true,\"value\":" + result->dump(-1, ' ', false, replace) + "}";
    }
    return "{\"ok\":false,\"error\":" + nlohmann::json(result.error()).dump(-1, ' ', false, replace) + "}";
}

namespace {

// Whether one of the Accept header's media ranges is exactly text/plain (parameters aside).
bool names_plain_text(std::string_view accept) {
    while (!accept.empty()) {
        const auto comma = accept.find(',');
        std::string_view range = accept.substr(0, comma);
        range = range.substr(0, range.find(';'));
        while (range.starts_with(' ')) range.remove_prefix(1);
        while (range.ends_with(' ')) range.remove_suffix(1);
        if (range == "text/plain") return true;
        if (comma == std::string_view::npos) break;
        accept.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

BridgeReply bridge_reply(Result<CommandValue> result, std::string_view accept) {
    if (result && result->is_string() && names_plain_text(accept))
        return {"text/plain; charset=utf-8", std::move(result->get_ref<std::string&>())};
    return {"application/json; charset=utf-8", reply_envelope(result)};
}

}  // namespace sessalink::shell
