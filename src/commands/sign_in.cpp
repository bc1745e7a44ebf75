#include "commands/sign_in.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "app_log.h"
#include "platform/opener.h"
#include "settings/sessalink_config.h"
#include "upload_queue/account_handoff.h"

namespace sessalink::commands {
namespace {

constexpr Logger commands_log("sessalink_desktop::commands");

struct HttpReply {
    long status = 0;
    std::string reason;
    std::string body;
};

size_t collect_body(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 401 Unauthorized").
size_t collect_reason(char* data, size_t size, size_t count, void* out) {
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        auto& reason = *static_cast<std::string*>(out);
        reason.clear();
        const auto code = line.find(' ');
        const auto phrase = code == std::string_view::npos ? code : line.find(' ', code + 1);
        if (phrase != std::string_view::npos) {
            reason = std::string(line.substr(phrase + 1));
            while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
        }
    }
    return size * count;
}

// One GET with the sign-in check's time limits (30 s to connect, 60 s in all); proxies as libcurl
// reads them from the environment.
Result<HttpReply> get_with_bearer(const std::string& url, std::string_view key) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("could not create an HTTP client");
    const std::string authorization = fmt::format("Authorization: Bearer {}", key);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, authorization.c_str()), curl_slist_free_all);
    HttpReply reply;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 60'000L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collect_reason);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.reason);
    const CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK) return fail(*error ? std::string(error) : std::string(curl_easy_strerror(code)));
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

std::string sign_in_failure(const AuthError& error) {
    switch (error.kind()) {
        case AuthError::Kind::Timeout: return "Authentication timed out after 5 minutes. Please try again.";
        case AuthError::Kind::Failed: return "Authentication failed: " + error.detail();
        default: return "Authentication error: " + error.to_string();
    }
}

// Steps from the callback to the hand-over; the caller stops the server whatever happens here.
Status sign_in_with_server(std::string_view server_url, AppState& state, AuthServer& server, const std::string& auth_state,
                           const SignInOptions& options) {
    const std::string callback_url =
        fmt::format("http://localhost:{}/callback?state={}", auth_server_port(server), auth_state);
    const std::string auth_url = fmt::format("{}/auth/desktop?redirect_uri={}", server_url, percent_encode(callback_url));
    commands_log.info("Authentication server started",
                      {{"port", std::to_string(auth_server_port(server)), false},
                       {"callback_url", fmt::format("http://localhost:{}/callback", auth_server_port(server))}});
    if (auto opened = platform::open_url(auth_url); !opened) return fail("Failed to open browser: " + opened.error());

    auto callback = wait_for_callback(server, options.wait_limit);
    if (!callback) return fail(sign_in_failure(callback.error()));

    commands_log.info("Verifying session with server", {{"server_url", server_url}});
    auto session = verify_session(server_url, callback->key);
    if (!session) return fail("Failed to verify credentials: " + session.error());
    commands_log.info("Session verified successfully", {{"username", session->user.username}});

    const SessalinkConfig config{callback->key,          std::string(server_url), session->user.username,
                                 session->user.name,     session->user.avatarUrl, callback->tenant_id,
                                 callback->tenant_name};
    commands_log.info("Saving authentication configuration");
    if (auto saved = save_config(config); !saved) return fail("Failed to save configuration: " + saved.error());
    commands_log.info("Configuration saved successfully");
    if (state.upload_queue) set_queue_account(*state.upload_queue, config);
    commands_log.info("Upload queue configuration updated");
    return {};
}

}  // namespace

std::string percent_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

Result<SessionResponse> verify_session(std::string_view server_url, std::string_view key) {
    const std::string url = fmt::format("{}/auth/session", server_url);
    fmt::print("Making request to: {}\n", url);
    auto reply = get_with_bearer(url, key);
    if (!reply) return std::unexpected(reply.error());
    const std::string status = fmt::format("{} {}", reply->status, reply->reason);
    fmt::print("Response status: {}\n", status);
    if (reply->status < 200 || reply->status > 299) {
        fmt::print("Error response body: {}\n", reply->body);
        std::fflush(stdout);
        return fail(fmt::format("Session verification failed with status: {} - {}", status, reply->body));
    }
    std::fflush(stdout);
    // The reply may name the account's owner; only its size is logged.
    commands_log.debug("Session verification response", {{"response_length", std::to_string(reply->body.size()), false}});
    return parse_session_response(reply->body);
}

Status run_auth_login_flow(std::string_view server_url, AppState& state, const SignInOptions& options) {
    auto port = find_available_port(options.ports);
    if (!port) return fail("Failed to start authentication server: " + port.error().to_string());
    const std::string auth_state = new_auth_state();
    auto server = start_auth_server(*port, {auth_state, options.delivery_delay});
    if (!server) return fail("Failed to start authentication server: " + server.error().to_string());

    auto outcome = sign_in_with_server(server_url, state, **server, auth_state, options);
    stop_auth_server(**server);
    return outcome;
}

}  // namespace sessalink::commands
