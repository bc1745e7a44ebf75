#include "shell/browser_bridge.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/loopback_server.h"
#include "shell/page_files.h"
#include "shell/test_variables.h"

namespace sessalink::shell {

namespace {

// What a stream holds for a page that reads late. A scan of a thousand sessions emits two thousand
// events within a gathering span, and each lost "session-updated" is a session the page never
// measures: the bound is for a page that stopped reading, not one that is busy.
constexpr std::size_t event_queue_bytes = 64 * 1024 * 1024;
// A stream only learns that its page has gone when a write fails, so it writes at least this often.
constexpr auto keepalive_interval = std::chrono::seconds(1);
// Each open stream holds a serving thread: streams have their own share, so calls always find one.
constexpr std::size_t max_event_streams = 8;
constexpr std::size_t call_threads = 32;
// Requests without the token (the page's own files, refusals) share these.
constexpr std::size_t public_threads = 6;
// A call's body beyond max_request_bytes gets 413, counted as it arrives, whatever its framing. Chunk
// framing adds to a body's own bytes on the wire; a request whose framing alone passes this is not
// read further.
constexpr std::size_t max_request_wire_bytes = 2 * max_request_bytes;
// The page's requests arrive at once over loopback; a connection slower than this is dropped.
constexpr auto request_deadline = std::chrono::seconds(5);

// The longest a call's reply waits for the events it emitted to be written to the page's streams.
constexpr auto urgent_event_wait = std::chrono::milliseconds(500);

// One connected event stream: a bounded queue that drops its oldest events when the page stopped reading.
struct EventClient {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable written;
    std::deque<std::string> queue;
    std::size_t queued_bytes = 0;
    bool urgent = false;   // an event that goes at once is queued
    bool writing = false;  // frames with an event that goes at once are on their way to the socket
    bool closed = false;
    std::chrono::steady_clock::time_point last_events_written;

    void push(const std::string& frame, bool gathered) {
        {
            std::lock_guard lock(mutex);
            urgent = urgent || !gathered;
            while (!queue.empty() && queued_bytes + frame.size() > event_queue_bytes) {
                queued_bytes -= queue.front().size();
                queue.pop_front();
            }
            queued_bytes += frame.size();
            queue.push_back(frame);
        }
        ready.notify_one();
    }

    // Under the mutex: every queued frame, in order, taken off the queue.
    std::string take_frames() {
        std::string frames;
        frames.reserve(queued_bytes);
        for (const std::string& frame : queue) frames += frame;
        queue.clear();
        queued_bytes = 0;
        urgent = false;
        return frames;
    }

    void wrote() {
        {
            std::lock_guard lock(mutex);
            writing = false;
        }
        written.notify_all();
    }

    // Until the events that go at once, queued now, are written to the stream, or `deadline`.
    void wait_urgent_written(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex);
        written.wait_until(lock, deadline, [&] { return closed || (!urgent && !writing); });
    }

    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        ready.notify_all();
        written.notify_all();
    }
};

std::string random_token() {
    unsigned char bytes[32];
    RAND_bytes(bytes, sizeof bytes);
    std::string token;
    for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
    return token;
}

bool same_secret(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// The page sends the token as a bearer header; an event stream, which cannot set headers, in its query.
bool token_shown(std::string_view authorization, const std::optional<std::string>& query_token, std::string_view token) {
    if (authorization.starts_with("Bearer ") && same_secret(authorization.substr(7), token)) return true;
    return query_token && same_secret(*query_token, token);
}

// Only calls carry a body: one sent anywhere else is refused for what that request is, and none
// is read; a call's body beyond the cap gets 413.
// Lengths that differ leave the body's end to whichever the reader takes.
bool lengths_agree(const httplib::Request& request) {
    const auto [first, end] = request.headers.equal_range("Content-Length");
    return std::all_of(first, end, [&](const auto& header) { return header.second == first->second; });
}

std::optional<int> body_refusal(const httplib::Request& request) {
    if (!lengths_agree(request)) return 400;
    const auto length = request.get_header_value<std::uint64_t>("Content-Length");
    if (length == 0 && !request.has_header("Transfer-Encoding")) return std::nullopt;
    if (request.path != "/ipc") return 404;
    if (request.method != "POST") return 405;
    if (length > max_request_bytes) return 413;
    return std::nullopt;
}

void refuse(httplib::Response& response, int status) {
    response.status = status;
    response.set_content(status == 400   ? "Bad Request"
                         : status == 404 ? "Not Found"
                         : status == 405 ? "Method Not Allowed"
                                         : "Payload Too Large",
                         "text/plain");
}

void too_large(httplib::Response& response) { refuse(response, 413); }

}  // namespace

struct BrowserBridge::Clients {
    std::mutex mutex;
    std::vector<std::shared_ptr<EventClient>> list;

    // False when the streams' share of threads is taken.
    bool add(std::shared_ptr<EventClient> client) {
        std::lock_guard lock(mutex);
        if (list.size() >= max_event_streams) return false;
        list.push_back(std::move(client));
        return true;
    }
    void remove(const std::shared_ptr<EventClient>& client) {
        std::lock_guard lock(mutex);
        std::erase(list, client);
    }
    void push(const std::string& frame, bool gathered) {
        std::lock_guard lock(mutex);
        for (auto& client : list) client->push(frame, gathered);
    }
    void close_all() {
        std::lock_guard lock(mutex);
        for (auto& client : list) client->close();
    }
    // A call's reply goes after the events it emitted (a download's Finished before the download's
    // reply), though the two take different connections; a page that stopped reading holds it no longer than `bound`.
    void wait_urgent_written(std::chrono::milliseconds bound) {
        std::vector<std::shared_ptr<EventClient>> streams;
        {
            std::lock_guard lock(mutex);
            streams = list;
        }
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (auto& client : streams) client->wait_urgent_written(deadline);
    }
};

Result<BridgeOptions> bridge_options_from_environment() {
    BridgeOptions options;
    if (const char* port = std::getenv("SESSALINK_BRIDGE_PORT"); port && *port) {
        char* end = nullptr;
        long value = std::strtol(port, &end, 10);
        if (*end != '\0' || value < 0 || value > 65535)
            return fail(fmt::format("SESSALINK_BRIDGE_PORT is not a port number: {}", port));
        options.port = static_cast<int>(value);
    }
    if (const char* token = std::getenv("SESSALINK_BRIDGE_TOKEN"); token && *token) {
        if (std::string_view(token).size() < 32) return fail("SESSALINK_BRIDGE_TOKEN must have at least 32 characters");
        options.token = token;
    } else {
        options.token = random_token();
    }
    return options;
}

BrowserBridge::BrowserBridge(Ipc& ipc, BridgeOptions options)
    : ipc_(ipc),
      options_(std::move(options)),
      server_(std::make_unique<platform::LoopbackServer>(platform::LoopbackServerOptions{
          .request_deadline = request_deadline,
          .max_body_bytes = max_request_wire_bytes,
          .trusted_threads = call_threads + max_event_streams,
          .other_threads = public_threads,
          .trusted = [this](const platform::RequestHead& head) { return shows_token(head); },
          .name = "bridge",
      })),
      clients_(std::make_shared<Clients>()) {}

bool BrowserBridge::shows_token(const platform::RequestHead& head) const {
    return token_shown(head.header("Authorization").value_or(""), head.query_parameter("token"), options_.token);
}

BrowserBridge::~BrowserBridge() { stop(); }

std::string BrowserBridge::address() const {
    return fmt::format("http://127.0.0.1:{}/#token={}", port_, options_.token);
}

Result<int> BrowserBridge::start() {
    install_routes();
    auto port = server_->start("127.0.0.1", options_.port);
    if (!port) return port;
    port_ = *port;
    return port_;
}

void BrowserBridge::stop() {
    clients_->close_all();
    server_->stop();
}

void BrowserBridge::push_event(const std::string& event, const nlohmann::ordered_json& payload) {
    const nlohmann::ordered_json message{{"event", event}, {"payload", payload}};
    clients_->push(fmt::format("data: {}\n\n", message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
                   gathered_event(event));
}

void BrowserBridge::open_dialog(DialogOptions options, Reply reply) {
    const char* answer = test_variable("SESSALINK_TEST_DIALOG_ANSWER");
    if (!answer) return reply(fail("Dialogs are not available in browser mode"));
    if (!*answer) return reply(nlohmann::json());
    if (options.multiple) return reply(nlohmann::json::array({answer}));
    reply(nlohmann::json(answer));
}

Status BrowserBridge::set_theme(std::string_view) { return {}; }

void BrowserBridge::install_routes() {
    using httplib::Request;
    using httplib::Response;

    // A page on another origin, or a name that merely resolves here (DNS rebinding), is refused.
    server_->set_pre_routing_handler([this](const Request& request, Response& response) {
        const std::string host = request.get_header_value("Host");
        const std::string port = std::to_string(port_);
        // A second Host or Origin could be the one another server along the way reads.
        const bool own_host = request.get_header_value_count("Host") == 1 &&
                              (host == "127.0.0.1:" + port || host == "localhost:" + port);
        const bool own_origin = !request.has_header("Origin") ||
                                (request.get_header_value_count("Origin") == 1 &&
                                 (request.get_header_value("Origin") == "http://127.0.0.1:" + port ||
                                  request.get_header_value("Origin") == "http://localhost:" + port));
        if (!own_host || !own_origin) {
            response.status = 403;
            response.set_content("Forbidden", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (auto refusal = body_refusal(request)) {
            refuse(response, *refusal);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    auto authorised = [this](const Request& request, bool allow_query) {
        std::optional<std::string> query_token;
        if (allow_query && request.has_param("token")) query_token = request.get_param_value("token");
        return token_shown(request.get_header_value("Authorization"), query_token, options_.token);
    };
    auto unauthorised = [](Response& response) {
        response.status = 401;
        response.set_content("Unauthorized", "text/plain");
    };

    // The body is read here, after the token check, and no further than the cap.
    server_->Post("/ipc", [this, authorised, unauthorised](const Request& request, Response& response,
                                                           const httplib::ContentReader& read_body) {
        if (!authorised(request, false)) return unauthorised(response);
        std::string body;
        bool over_cap = false;
        const bool read = read_body([&](const char* data, size_t length) {
            over_cap = body.size() + length > max_request_bytes;
            if (!over_cap) body.append(data, length);
            return !over_cap;
        });
        if (over_cap) return too_large(response);
        if (!read) {
            response.status = 400;
            response.set_content("Bad Request", "text/plain");
            return;
        }
        auto result = [&]() -> Result<CommandValue> {
            auto call = read_request(body);
            if (!call) return fail(call.error());
            auto answer = std::make_shared<std::promise<Result<CommandValue>>>();
            auto future = answer->get_future();
            ipc_.invoke(call->cmd, std::move(call->args),
                        [answer](Result<CommandValue> value) { answer->set_value(std::move(value)); });
            return future.get();
        }();
        clients_->wait_urgent_written(urgent_event_wait);
        response.set_header("Cache-Control", "no-store");
        // Written from the reply itself, with its length: a multi-megabyte transcript is not copied
        // again, and a reply of known length is never compressed (Brotli over loopback took seconds).
        auto reply = std::make_shared<const BridgeReply>(
            bridge_reply(std::move(result), request.get_header_value("Accept")));
        response.set_content_provider(reply->body.size(), reply->content_type,
                                      [reply](size_t offset, size_t length, httplib::DataSink& sink) {
                                          return sink.write(reply->body.data() + offset, length);
                                      });
    });

    server_->Get("/events", [this, authorised, unauthorised](const Request& request, Response& response) {
        if (!authorised(request, true)) return unauthorised(response);
        auto client = std::make_shared<EventClient>();
        if (!clients_->add(client)) {
            response.status = 503;
            response.set_content("Too many event streams", "text/plain");
            return;
        }
        response.set_header("Cache-Control", "no-store");
        response.set_chunked_content_provider(
            "text/event-stream",
            [client](size_t, httplib::DataSink& sink) {
                std::unique_lock lock(client->mutex);
                client->ready.wait_for(lock, keepalive_interval,
                                       [&] { return client->closed || !client->queue.empty(); });
                if (!client->queue.empty())
                    client->ready.wait_until(lock, client->last_events_written + event_gathering,
                                             [&] { return client->closed || client->urgent; });
                if (client->closed) return false;
                const bool urgent = client->urgent;
                std::string frames = client->take_frames();
                if (!frames.empty()) client->last_events_written = std::chrono::steady_clock::now();
                client->writing = urgent && !frames.empty();
                lock.unlock();
                if (frames.empty()) frames = ": keep-alive\n\n";
                const bool sent = sink.write(frames.data(), frames.size());
                client->wrote();
                return sent;
            },
            [clients = clients_, client](bool) { clients->remove(client); });
    });

    server_->Get(".*", [](const Request& request, Response& response) {
        const PageFile file = page_file(request.path);
        response.set_header("Content-Security-Policy", std::string(content_security_policy));
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("Referrer-Policy", "no-referrer");
        // Kept by the browser, hashed scripts are not fetched and compiled again on every page load.
        response.set_header("Cache-Control", file.hashed_name ? "max-age=31536000, immutable" : "no-cache");
        // Written straight from the embedded bytes: a reply of known length is never compressed, and
        // Brotli on the 600 KB script took over a second of every page load over loopback.
        response.set_content_provider(file.data.size(), std::string(file.content_type),
                                      [data = file.data](size_t offset, size_t length, httplib::DataSink& sink) {
                                          return sink.write(data.data() + offset, length);
                                      });
    });
}

}  // namespace sessalink::shell
