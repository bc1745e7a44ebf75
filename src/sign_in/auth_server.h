#pragma once

// The short-lived loopback listener that receives the browser sign-in's outcome on /callback.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace sessalink {

struct AuthCallbackSuccess {
    std::string key;
    std::string tenant_id;
    std::string tenant_name;
    bool operator==(const AuthCallbackSuccess&) const = default;
};

using AuthCallbackResult = std::expected<AuthCallbackSuccess, AuthError>;

inline constexpr std::array<std::uint16_t, 6> default_auth_ports{8765, 8766, 8767, 8768, 8769, 8770};

struct AuthServerOptions {
    // The per-attempt value the callback must carry back as `state`.
    std::string state;
    // Time between answering the first callback and handing its result to the waiting flow, so the
    // browser has its page before the listener goes away.
    std::chrono::milliseconds delivery_delay{500};
};

class AuthServer;

// Listens on the first of `ports` whose loopback addresses (127.0.0.1, and ::1 where the machine has
// IPv6) it can bind, with sockets no other can share, so a callback always reaches this server;
// "Unable to find available port" when none binds. Only `GET /callback` with the right `state` and a
// loopback Host reaches the callback handler; every other request gets the request-error page.
std::expected<std::unique_ptr<AuthServer>, AuthError> start_auth_server(std::span<const std::uint16_t> ports,
                                                                        const AuthServerOptions& options);

// The first delivered callback; a timeout error when none came within `limit`, a failed one
// ("Server closed unexpectedly") when the server stopped without one.
AuthCallbackResult wait_for_callback(AuthServer& server, std::chrono::milliseconds limit);

// Stops listening once the requests in progress are answered.
void stop_auth_server(AuthServer& server);

// Stops the server and ends its wait with `reason`, unless a callback was delivered already.
void end_auth_wait(AuthServer& server, AuthError reason);

std::uint16_t auth_server_port(const AuthServer& server);

// A fresh random value for `AuthServerOptions::state` (hex, 256 bits).
std::string new_auth_state();

// The reply pages (exposed for tests and the flow's own use).
std::string auth_success_page();
std::string auth_failure_page(std::string_view failure_text);
std::string auth_request_error_page();
std::string html_escape(std::string_view text);

// The outcome of one callback's query: `error` first, then the three success keys.
AuthCallbackResult read_auth_callback(const std::map<std::string, std::string>& params);

// The server itself; its destructor stops it.
class AuthServer {
public:
    ~AuthServer();
    AuthServer(const AuthServer&) = delete;
    AuthServer& operator=(const AuthServer&) = delete;

    struct Impl;
    explicit AuthServer(std::unique_ptr<Impl> impl);
    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sessalink
