#pragma once

// The browser sign-in: the web service's desktop page in the default browser, the key back on the
// loopback callback, a session check, then the account saved and handed to the upload queue.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_replies.h"
#include "platform/result.h"
#include "sign_in/auth_server.h"
#include "watchers/app_state.h"

namespace sessalink::commands {

struct SignInOptions {
    std::vector<std::uint16_t> ports{default_auth_ports.begin(), default_auth_ports.end()};
    std::chrono::milliseconds wait_limit = std::chrono::minutes(5);
    std::chrono::milliseconds delivery_delay = std::chrono::milliseconds(500);
};

// Nothing once the account is saved and handed to the queue, else the error text for the page.
// A stop request closes the callback server, ending the wait. One attempt waits at a time: a newer
// one ends it with "Authentication failed: Another sign-in was started".
Status run_auth_login_flow(std::string_view server_url, AppState& state, const SignInOptions& options = {},
                           const std::stop_token& stop = {});

// GET {server}/auth/session with the key as bearer token.
Result<SessionResponse> verify_session(std::string_view server_url, std::string_view key);

// Every byte but ASCII letters, digits and "-._~" as "%XX".
std::string percent_encode(std::string_view text);

}  // namespace sessalink::commands
