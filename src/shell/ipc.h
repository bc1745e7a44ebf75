#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/setup.h"
#include "base/app_handle.h"
#include "commands/router.h"
#include "shell/manifest.h"
#include "shell/plugin_host.h"

namespace sessalink::shell {

// "session-updated" events that follow those last handed to the page by less than this wait for
// its end and go together: forty a second reached the page one task each. After a quiet spell, at
// once. Every other event goes at once, with what was gathered: the page expects a call's events
// (a download's progress) before the call's reply.
inline constexpr auto event_gathering = std::chrono::milliseconds(50);
inline bool gathered_event(std::string_view event) { return event == "session-updated"; }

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
    // Answers exactly once and never throws: a handler's exception becomes an error reply.
    void invoke(const std::string& cmd, nlohmann::json args, const Reply& reply);

    // The stop's first step, so that no transport waits on a call: loops end at their next item,
    // the stop callbacks interrupt what cannot look, and every call still open, or arriving, answers
    // "the application is stopping".
    void begin_stop();
    // Then, once the page is gone: the sign-ins' waits, the watchers, the upload processor and the
    // tasks still running.
    void shutdown();

    AppHandlePtr app_handle() override { return app_; }
    void manage(AppStatePtr state) override;
    bool has_window(std::string_view label) const override { return manifest_.window(label) != nullptr; }

private:
    AppStatePtr state() const;

    struct OpenCalls;

    const Manifest& manifest_;
    const commands::CommandRouter& router_;
    std::shared_ptr<ShellAppHandle> app_;
    std::shared_ptr<OpenCalls> open_calls_;
    std::unique_ptr<PluginHost> plugins_;
    mutable std::mutex state_mutex_;
    AppStatePtr state_;
};

// A call as the page sends it: {"cmd":"…","args":{…}}.
struct PageRequest {
    std::string cmd;
    nlohmann::json args;
};

// Reads a call's text for either transport. Text that is not UTF-8, not JSON, nested deeper than the
// strict reader allows or without a text `cmd` is refused before any handler sees it.
Result<PageRequest> read_request(std::string_view text);

// The reply envelope both transports send: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string reply_envelope(const Result<CommandValue>& result);

// Far above anything the page sends (its largest calls carry SQL and settings): a call's body beyond
// this is refused wherever it comes over HTTP, from the browser bridge or on the window's app://.
inline constexpr std::size_t max_request_bytes = 16 * 1024 * 1024;

// A call's reply as it goes over HTTP, from the bridge and on the window's app://.
struct BridgeReply {
    std::string content_type;
    std::string body;
};

// The reply envelope, except that a text value goes as its own bytes to a request whose Accept
// header names text/plain: a transcript is then read as it arrives, with nothing to unescape. A
// failure, or a value that is no text, keeps the envelope, told apart by its content type.
BridgeReply bridge_reply(Result<CommandValue> result, std::string_view accept);

}  // namespace sessalink::shell
