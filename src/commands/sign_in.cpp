/*
 * Signs the user in through the browser: a local callback server is started, the web service's
 * desktop page is opened, and the key that comes back is checked with the service before the
 * account is saved and passed to the upload queue. run_auth_login_flow owns the attempt and stops
 * its server after sign_in_with_server returns, on success or failure. Attempts share one static
 * pointer under a mutex, through which a newer attempt ends the wait of an older one.
 */
#include "commands/sign_in.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "commands/commands_log.h"
#include "logs/app_log.h"
#include "platform/http_client.h"
#include "platform/opener.h"
#include "settings/sessalink_config.h"
#include "upload_queue/queue_manager.h"

namespace sessalink::commands {
namespace {

std::string sign_in_failure(const AuthError& error) {
    switch (error.kind()) {
        case AuthError::Kind::Timeout: return "Authentication timed out after 5 minutes. Please try again.";
        case AuthError::Kind::Failed: return "Authentication failed: " + error.detail();
        default: return "Authentication error: " + error.to_string();
    }
}

// Steps from the callback to the hand-over; the caller stops the server whatever happens here.
Status sign_in_with_server(std::string_view server_url, AppState& state, AuthServer& server,
                           const std::string& auth_state, const SignInOptions& options) {
    const std::string callback_url = fmt::format("http://localhost:{}/callback?state={}", auth_server_port(server),
                                                 auth_state);
    // The callback URL is itself a query value, so it is encoded whole: its "?state=" becomes
    // "%3Fstate%3D" and cannot be taken for part of the outer query.
    const std::string auth_url = fmt::format("{}/auth/desktop?redirect_uri={}", server_url, percent_encode(callback_url));
    commands_log.info("Authentication server started",
                      {{"port", std::to_string(auth_server_port(server)), false},
                       {"callback_url", fmt::format("http://localhost:{}/callback", auth_server_port(server))}});
    if (auto opened = platform::open_url(auth_url); !opened) return fail("Failed to open browser: " + opened.error());

    auto callback = wait_for_callback(server, options.wait_limit);
    if (!callback) return fail(sign_in_failure(callback.error()));

    commands_log.info("Verifying session with server", {{"server_url", server_url}});
    // The key is proved before anything is stored. The reply supplies the user fields of the saved
    // config, while the tenant fields come from the callback.
    auto session = verify_session(server_url, callback->key);
    if (!session) return fail("Failed to verify credentials: " + session.error());
    commands_log.info("Session verified successfully", {{"username", session->user.username}});

    const SessalinkConfig config{callback->key,        std::string(server_url), session->user.username,
                                 session->user.name,   session->user.avatarUrl, callback->tenant_id,
                                 callback->tenant_name};
    commands_log.info("Saving authentication configuration");
    // Saving comes first: if it fails, the queue keeps the configuration it had.
    if (auto saved = save_config(config); !saved) return fail("Failed to save configuration: " + saved.error());
    commands_log.info("Configuration saved successfully");
    if (state.upload_queue) set_queue_config(*state.upload_queue, config);
    commands_log.info("Upload queue configuration updated");
    return {};
}

// The sign-in waiting for its callback: starting one ends the attempt pending before it, before it
// takes a port, so the browser's callback always reaches the attempt that waits for it (a double
// click on "Sign in" must not leave two listeners behind one address).
class PendingSignIn {
public:
    PendingSignIn(const SignInOptions& options, const std::string& auth_state) {
        // One lock spans the end of the old wait and the start of the new server, so two attempts
        // cannot replace current_ at the same time. If the start fails, current_ becomes null.
        std::lock_guard lock(mutex_);
        if (current_) end_auth_wait(*current_, AuthError::failed("Another sign-in was started"));
        server_ = start_auth_server(options.ports, {auth_state, options.delivery_delay});
        current_ = server_ ? server_->get() : nullptr;
    }
    // Leaves current_ alone when a newer attempt has already replaced it. This body runs before
    // server_ is destroyed, so a later constructor cannot reach a freed server through the
    // pointer.
    ~PendingSignIn() {
        std::lock_guard lock(mutex_);
        if (server_ && current_ == server_->get()) current_ = nullptr;
    }
    PendingSignIn(const PendingSignIn&) = delete;
    PendingSignIn& operator=(const PendingSignIn&) = delete;

    const std::expected<std::unique_ptr<AuthServer>, AuthError>& server() const { return server_; }

private:
    static inline std::mutex mutex_;
    static inline AuthServer* current_ = nullptr;
    // A default-built expected would hold a null pointer and count as success, hence an error
    // value until the constructor assigns the real outcome.
    std::expected<std::unique_ptr<AuthServer>, AuthError> server_ = std::unexpected(AuthError::no_available_port());
};

}  // namespace

std::string percent_encode(std::string_view text) {
    std::string out;
    for (const char byte : text) {
        // std::isalnum is undefined for negative values, which a plain char may hold for bytes
        // above 0x7F. The unsigned value also gives the two hex digits: a space, 0x20, becomes
        // "%20".
        const auto c = static_cast<unsigned char>(byte);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

Result<SessionResponse> verify_session(std::string_view server_url, std::string_view key) {
    const std::string url = fmt::format("{}/auth/session", server_url);
    fmt::print("Making request to: {}\n", url);
    platform::HttpRequest request;
    request.url = url;
    request.headers = {{"Authorization", fmt::format("Bearer {}", key)}};
    request.total_timeout = std::chrono::seconds(60);
    auto reply = platform::http_send(request);
    if (!reply) return std::unexpected(reply.error());
    const std::string status = fmt::format("{} {}", reply->status, reply->reason);
    fmt::print("Response status: {}\n", status);
    if (reply->status < 200 || reply->status > 299) {
        // A refusal whose body could not be read still reports its status, with a fixed text in
        // place of the body.
        const std::string body = reply->body_error ? "Unable to read error response" : reply->body;
        fmt::print("Error response body: {}\n", body);
        std::fflush(stdout);
        return fail(fmt::format("Session verification failed with status: {} - {}", status, body));
    }
    std::fflush(stdout);
    if (reply->body_error) return fail(*reply->body_error);
    // The reply may name the account's owner; only its size is logged.
    commands_log.debug("Session verification response", {{"response_length", std::to_string(reply->body.size()), false}});
    return parse_session_response(reply->body);
}

Status run_auth_login_flow(std::string_view server_url, AppState& state, const SignInOptions& options,
                           const std::stop_token& stop) {
    const std::string auth_state = new_auth_state();
    const PendingSignIn attempt(options, auth_state);
    const auto& server = attempt.server();
    if (!server) return fail("Failed to start authentication server: " + server.error().to_string());

    // Declared after attempt, so it is destroyed first; its destructor waits for a callback
    // running on another thread, which keeps the server alive while that callback uses it. If the
    // stop was requested earlier, the callback runs right here.
    std::stop_callback close_on_stop(stop, [&server] { stop_auth_server(**server); });
    auto outcome = sign_in_with_server(server_url, state, **server, auth_state, options);
    stop_auth_server(**server);
    return outcome;
}

}  // namespace sessalink::commands
