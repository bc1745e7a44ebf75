/*
 * Runs a loopback HTTP listener for one sign-in attempt and hands a single outcome to the waiting
 * flow. A request passes the method and Host check, then the state check, and its parsed result
 * goes into a one-shot channel after a short delay that lets the browser receive its page.
 * Listener threads, the delivery thread and stop share the channel's sending end under one mutex.
 * Stopping ends the listeners first, then the delivery, and last closes the channel, which wakes a
 * flow that is still waiting.
 */
#include "sign_in/auth_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "logs/app_log.h"
#include "platform/channel.h"
#include "platform/threads.h"

namespace sessalink {
namespace {

constexpr Logger auth_log("sessalink_desktop::auth_server");
constexpr std::string_view html_type = "text/html; charset=utf-8";

// The closing note always says 3 seconds, so closing_note belongs with a close_delay_ms of 3000.
struct PageStyle {
    std::string_view title;
    std::string_view heading;
    std::string_view colour;
    int close_delay_ms;
    bool closing_note;
};

// message_html goes into the page as it is, so text from outside must pass html_escape first, as
// auth_failure_page does. Doubled braces in the format stand for single ones in the script.
std::string page(const PageStyle& style, std::string_view message_html) {
    std::string html = fmt::format(
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>{}</title>\n"
        "<script>document.addEventListener('DOMContentLoaded', function () {{ setTimeout(function () {{ "
        "window.close(); }}, {}); }});</script>\n</head>\n"
        "<body style=\"font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif; "
        "text-align: center; padding: 20px; background: #f5f5f5;\">\n"
        "<div style=\"background: white; padding: 20px; border-radius: 8px; max-width: 300px; margin: 0 auto; "
        "box-shadow: 0 2px 10px rgba(0,0,0,0.1);\">\n"
        "<h1 style=\"color: {}; margin: 0;\">{}</h1>\n<p style=\"margin: 10px 0 0 0;\">{}</p>\n",
        style.title, style.close_delay_ms, style.colour, style.heading, message_html);
    if (style.closing_note)
        html += "<p style=\"margin: 10px 0 0 0; font-size: 14px; color: #666;\">Closing in 3 seconds...</p>\n";
    html += "</div>\n</body>\n</html>\n";
    return html;
}

// Machines without IPv6 loopback only listen on 127.0.0.1.
bool has_ipv6_loopback() {
    // Probed once per process by binding port 0, which lets the system pick a free port, so the
    // answer does not depend on whether a sign-in port is taken.
    static const bool available = [] {
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }();
    return available;
}

// The library's default would set SO_REUSEPORT, which lets a second listener share the port and
// take callbacks at random. SO_REUSEADDR only allows a bind beside connections still closing.
void exclusive_socket(socket_t fd) {
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// The port must be part of the header: for 8765, "localhost:8765" passes, while "localhost" or
// another name that resolves to this machine does not.
bool loopback_host(std::string_view host, std::uint16_t port) {
    for (std::string_view name : {"localhost", "127.0.0.1", "[::1]"})
        if (host == fmt::format("{}:{}", name, port)) return true;
    return false;
}

// The query as a form: "+" is a blank, escapes decoded, a repeated key keeps its last value.
std::map<std::string, std::string> query_params(std::string_view target) {
    // For "/callback?a=1&&b&a=2" the empty pair is skipped, b gets an empty value and a ends as
    // "2".
    std::map<std::string, std::string> params;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return params;
    std::string_view query = target.substr(mark + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const auto equals = pair.find('=');
        // Decoded only after the split, so an escaped "&" or "=" stays inside its key or value.
        const std::string key = httplib::detail::decode_url(std::string(pair.substr(0, equals)), true);
        params[key] = equals == std::string_view::npos
                          ? std::string()
                          : httplib::detail::decode_url(std::string(pair.substr(equals + 1)), true);
    }
    return params;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much of
// a guess was right. It needs equal lengths, hence the size test first.
bool same_secret(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() && !expected.empty() &&
           CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

struct AuthServer::Impl {
    std::uint16_t port = 0;
    AuthServerOptions options;
    std::vector<std::unique_ptr<httplib::Server>> listeners;
    std::vector<std::thread> threads;

    // Held for the whole of stop, so two callers never join the same thread. It is separate from
    // mutex, which the delivery thread needs in order to finish while stop waits for it.
    std::mutex stop_mutex;
    // Guards stopping, slot and the start of delivery.
    std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;
    std::optional<platform::OneshotSender<AuthCallbackResult>> slot;  // emptied by the first delivery
    std::optional<platform::OneshotReceiver<AuthCallbackResult>> receiver;
    std::thread delivery;

    void handle(const httplib::Request& request, httplib::Response& response);
    void deliver(AuthCallbackResult result);
    void stop(std::optional<AuthError> reason = std::nullopt);
    bool listen_on(std::uint16_t candidate);
};

// Runs on the listeners' worker threads, possibly several at once; it only reads options, and
// deliver does its own locking.
void AuthServer::Impl::handle(const httplib::Request& request, httplib::Response& response) {
    const auto params = query_params(request.target);
    // Logs just the number of parameters, which keeps the key and the state out of the log.
    auth_log.info("Received auth callback", {{"params_count", std::to_string(params.size()), false}});

    const auto state = params.find("state");
    if (state == params.end() || !same_secret(state->second, options.state)) {
        response.status = 400;
        response.set_content(auth_request_error_page(), std::string(html_type));
        return;
    }
    auto callback_params = params;
    callback_params.erase("state");
    AuthCallbackResult result = read_auth_callback(callback_params);
    response.status = 200;
    response.set_content(result ? auth_success_page() : auth_failure_page(result.error().to_string()),
                         std::string(html_type));
    // The response is sent only after this handler returns, so the result is handed to a thread
    // that waits instead of being sent from here.
    deliver(std::move(result));
}

// Only the first callback is handed over; later ones still got their page.
void AuthServer::Impl::deliver(AuthCallbackResult result) {
    std::lock_guard lock(mutex);
    // During the delay slot is still full, so a running delivery has to be checked too; assigning
    // to a joinable std::thread would end the process.
    if (!slot || delivery.joinable()) return;
    delivery = std::thread([this, result = std::move(result)]() mutable {
        platform::name_this_thread("sign-in-deliver");
        std::unique_lock wait(mutex);
        // Releases the mutex while waiting. A stop cuts the delay short, and the result is still
        // sent, so a callback already accepted wins over the stop's reason.
        stopping_cv.wait_for(wait, options.delivery_delay, [&] { return stopping; });
        if (slot) {
            (void)std::move(*slot).send(std::move(result));
            slot.reset();
        }
    });
}

// Must not run on a listener or delivery thread, which would then join itself. A repeated call
// finds nothing left to join and an empty slot.
void AuthServer::Impl::stop(std::optional<AuthError> reason) {
    std::lock_guard once(stop_mutex);  // the flow and a stop request may both get here
    // The listeners end before the delivery is joined: once their threads are done no handler can
    // call deliver, so no new delivery thread can appear after the check below.
    for (auto& listener : listeners) listener->stop();
    for (auto& thread : threads)
        if (thread.joinable()) thread.join();
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    stopping_cv.notify_all();
    if (delivery.joinable()) delivery.join();
    std::lock_guard lock(mutex);
    // A slot still full here means that no callback was delivered.
    if (slot && reason) (void)std::move(*slot).send(std::unexpected(std::move(*reason)));
    slot.reset();  // a waiting flow learns that nothing will come
}

// Listens on every loopback address at `candidate`, or on none.
bool AuthServer::Impl::listen_on(std::uint16_t candidate) {
    // Set before any listener runs, because the Host check reads it on their threads.
    port = candidate;
    std::vector<std::string> hosts{"127.0.0.1"};
    if (has_ipv6_loopback()) hosts.push_back("::1");
    for (const auto& host : hosts) {
        auto listener = std::make_unique<httplib::Server>();
        listener->set_socket_options(exclusive_socket);
        // Runs before routing, so a HEAD request, which the library would otherwise pass to the
        // GET handler, is refused here as well.
        listener->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            if (request.method == "GET" && loopback_host(request.get_header_value("Host"), port))
                return httplib::Server::HandlerResponse::Unhandled;
            response.status = 400;
            response.set_content(auth_request_error_page(), std::string(html_type));
            return httplib::Server::HandlerResponse::Handled;
        });
        listener->Get("/callback", [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        });
        // Other paths and methods, and refused requests, all get the request-error page.
        listener->set_error_handler([](const httplib::Request&, httplib::Response& response) {
            response.status = 400;
            response.set_content(auth_request_error_page(), std::string(html_type));
        });
        const std::string address = host == "::1" ? fmt::format("[::1]:{}", port) : fmt::format("{}:{}", host, port);
        auth_log.info("Starting auth server", {{"address", address, false}});
        if (!listener->bind_to_port(host, port)) {
            // The listener that failed to bind is not in the list yet, so this ends only those
            // already running. It also empties the slot, so this Impl cannot be used for another
            // port.
            stop();  // gives back the addresses already taken
            return false;
        }
        // The server lives on the heap, so this pointer stays valid when its owner moves into the
        // vector or the vector grows.
        httplib::Server* raw = listener.get();
        listeners.push_back(std::move(listener));
        threads.emplace_back([raw] {
            platform::name_this_thread("sign-in-listen");
            raw->listen_after_bind();
        });
        // A stop only reaches a listener whose loop has begun.
        while (!raw->is_running()) std::this_thread::yield();
        auth_log.info("Auth server started successfully", {{"address", address, false}});
    }
    return true;
}

AuthServer::AuthServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The threads and handlers hold a pointer to the Impl, so they must be finished before it is
// freed.
AuthServer::~AuthServer() { impl_->stop(); }

std::uint16_t auth_server_port(const AuthServer& server) { return server.impl().port; }

std::expected<std::unique_ptr<AuthServer>, AuthError> start_auth_server(std::span<const std::uint16_t> ports,
                                                                        const AuthServerOptions& options) {
    for (std::uint16_t port : ports) {
        // Each port gets a new Impl and channel, since a failed attempt closes its own. The
        // handlers' pointer stays valid when the Impl passes to the AuthServer, as only its owner
        // changes.
        auto impl = std::make_unique<AuthServer::Impl>();
        impl->options = options;
        auto [sender, receiver] = platform::make_oneshot<AuthCallbackResult>();
        impl->slot.emplace(std::move(sender));
        impl->receiver.emplace(std::move(receiver));
        if (impl->listen_on(port)) return std::make_unique<AuthServer>(std::move(impl));
    }
    return std::unexpected(AuthError::no_available_port());
}

// The limit has to cover the delivery delay as well: with the default 500 ms, a callback answered
// 300 ms before the limit is handed over after it, and the wait has ended in a timeout.
AuthCallbackResult wait_for_callback(AuthServer& server, std::chrono::milliseconds limit) {
    auto& receiver = server.impl().receiver;
    if (!receiver) return std::unexpected(AuthError::failed("Server closed unexpectedly"));
    auto result = receiver->recv_timeout(limit);
    if (result) return std::move(*result);
    if (result.error() == platform::RecvError::timeout) return std::unexpected(AuthError::timeout());
    return std::unexpected(AuthError::failed("Server closed unexpectedly"));
}

void stop_auth_server(AuthServer& server) { server.impl().stop(); }

void end_auth_wait(AuthServer& server, AuthError reason) { server.impl().stop(std::move(reason)); }

std::string new_auth_state() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};  // an empty state matches nothing
    std::string hex;
    // Two digits per byte keep leading zeros, so 10 becomes "0a" and the result is 64 characters
    // long.
    for (unsigned char byte : bytes) hex += fmt::format("{:02x}", byte);
    return hex;
}

// An error parameter decides the outcome even when all three success keys are present. Keys are
// tested for presence only, not for content.
AuthCallbackResult read_auth_callback(const std::map<std::string, std::string>& params) {
    if (auto error = params.find("error"); error != params.end())
        return std::unexpected(AuthError::failed(error->second));
    const auto key = params.find("key");
    const auto tenant_id = params.find("tenant_id");
    const auto tenant_name = params.find("tenant_name");
    if (key == params.end() || tenant_id == params.end() || tenant_name == params.end())
        return std::unexpected(AuthError::failed("Missing required parameters"));
    return AuthCallbackSuccess{key->second, tenant_id->second, tenant_name->second};
}

// Each input character is looked at once, so the "&" of an added entity is not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c".
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#x27;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string auth_success_page() {
    return page({"Authentication Successful", "✓ Success", "#22c55e", 1000, false},
                "Authentication successful! Closing...");
}

std::string auth_failure_page(std::string_view failure_text) {
    return page({"Authentication Failed", "✗ Failed", "#ef4444", 3000, true}, html_escape(failure_text));
}

std::string auth_request_error_page() {
    return page({"Authentication Error", "✗ Request Error", "#ef4444", 3000, true}, "Authentication request error");
}

}  // namespace sessalink
