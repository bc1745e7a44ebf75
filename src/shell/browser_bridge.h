#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "shell/ipc.h"

namespace sessalink::platform {
class LoopbackServer;
class RequestHead;
}  // namespace sessalink::platform

namespace sessalink::shell {

struct BridgeOptions {
    int port = 0;       // 0: any free port
    std::string token;  // required on /ipc and /events
};

// Reads SESSALINK_BRIDGE_PORT and SESSALINK_BRIDGE_TOKEN (at least 32 characters; a random token
// when unset).
Result<BridgeOptions> bridge_options_from_environment();

// The page and its protocol on http://127.0.0.1:<port>/ for a browser: static files, POST /ipc and the
// event stream GET /events. Loopback only; Host and Origin must name this address; no CORS.
// Requests that show the token are served by threads of their own: no other connection, however
// slow or many, can keep the page's calls waiting.
class BrowserBridge : public WindowServices {
public:
    BrowserBridge(Ipc& ipc, BridgeOptions options);
    ~BrowserBridge() override;
    BrowserBridge(const BrowserBridge&) = delete;
    BrowserBridge& operator=(const BrowserBridge&) = delete;

    // Binds 127.0.0.1 and starts serving; returns the port.
    Result<int> start();
    // Ends the event streams and every connection; returns once every serving thread has ended.
    void stop();

    // Queues the event for every connected stream; never waits for a client.
    void push_event(const std::string& event, const nlohmann::ordered_json& payload);

    // A dialog cannot open in a browser tab: tests preset the answer in SESSALINK_TEST_DIALOG_ANSWER.
    void open_dialog(DialogOptions options, Reply reply) override;
    Status set_theme(std::string_view theme) override;

    std::string address() const;

    struct Clients;

private:
    void install_routes();
    bool shows_token(const platform::RequestHead& head) const;

    Ipc& ipc_;
    BridgeOptions options_;
    int port_ = 0;
    std::unique_ptr<platform::LoopbackServer> server_;
    std::shared_ptr<Clients> clients_;
};

}  // namespace sessalink::shell
