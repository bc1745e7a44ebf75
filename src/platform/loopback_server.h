#pragma once

// An HTTP server on a loopback address that no connection can hold up by being slow. One thread
// reads every new connection's request head, with a deadline, before any serving thread sees it;
// a complete head then goes to one of two pools of serving threads, chosen by the head itself
// (requests that show a secret never wait behind those that do not). Each connection serves one
// request, whose body must then arrive within the same time.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/result.h"
#include "platform/task_pool.h"

namespace sessalink::platform {

// A request's line and header lines, as the connection sent them.
class RequestHead {
public:
    explicit RequestHead(std::string_view text) : text_(text) {}
    std::string_view target() const;
    // The first header of that name (compared ignoring case), without surrounding blanks.
    std::optional<std::string_view> header(std::string_view name) const;
    // The first query parameter of that name, decoded.
    std::optional<std::string> query_parameter(std::string_view name) const;

private:
    std::string_view text_;
};

struct LoopbackServerOptions {
    // From a connection's acceptance until its request head has arrived, and from then until its body has.
    std::chrono::milliseconds request_deadline{5000};
    // Bytes a request may send after its head, however they are framed.
    std::size_t max_body_bytes = 0;
    // Serving threads for requests that `trusted` accepts, and for all others.
    std::size_t trusted_threads = 0;
    std::size_t other_threads = 4;
    std::function<bool(const RequestHead&)> trusted;  // empty: none is trusted
    // Names the threads: `name` serves, `name`-gate reads heads, `name`-trusted serves the trusted.
    std::string name = "http";
};

class LoopbackServer : public httplib::Server {
public:
    explicit LoopbackServer(LoopbackServerOptions options);
    ~LoopbackServer() override;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Listens on `host` at `port` (0: a free port) with a socket that no other can share; returns
    // the port. Requests are served from here on, until `stop`.
    Result<int> start(const std::string& host, int port);
    // Refuses new connections and drops those still sending their head; lets the replies being
    // written finish for a moment, then ends what is still served (its reads and writes fail at
    // once) and returns once every thread has ended.
    void stop();

    struct Connection;

private:
    void gate();
    void hand_over(std::unique_ptr<Connection> connection);
    void serve(Connection& connection);

    LoopbackServerOptions options_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    std::unique_ptr<TaskPool> trusted_pool_;
    std::unique_ptr<TaskPool> other_pool_;
    std::thread gate_thread_;
    std::mutex mutex_;
    std::condition_variable served_;
    bool stopping_ = false;
    std::set<int> serving_;  // sockets of the connections being served
};

}  // namespace sessalink::platform
