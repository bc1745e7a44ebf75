/*
 * Listens on one address and answers one request per connection. A single gate thread accepts
 * connections and collects bytes until a request's head is complete, so a slow sender holds no
 * pool thread; it then picks a pool by the options' check and posts the connection there. The pool
 * thread lets the HTTP library read the collected bytes and the rest of the socket through one
 * stream. stop() ends the gate first, gives running replies a short time, and then joins the
 * pools; mutex_ guards the set of served sockets and the stopping flag they share.
 */
#include "platform/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include <fmt/format.h>

#include "platform/error_text.h"
#include "platform/threads.h"

namespace sessalink::platform {

using Clock = std::chrono::steady_clock;

namespace {

// Far above any browser's head; a connection that sends more without ending its head is dropped.
constexpr std::size_t max_head_bytes = 32 * 1024;
// Connections still sending their head; beyond this the oldest is dropped, so a flood of them
// cannot use up the process's file descriptors.
constexpr std::size_t max_waiting_connections = 128;
constexpr auto write_timeout = std::chrono::seconds(5);
constexpr std::size_t read_chunk = 16 * 1024;
// How long a stop waits for the replies being written before it ends their connections.
constexpr auto drain_limit = std::chrono::milliseconds(200);

// Compares without regard to case, as HTTP header names require. The casts matter because tolower
// is undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Waits until the socket is ready for `events` or the time is up.
bool ready(int fd, short events, Clock::time_point until) {
    for (;;) {
        // Worked out anew after an interrupted wait, so signals do not extend it. Rounding up
        // avoids giving up a fraction of a millisecond early, and a time already past becomes 0,
        // which still polls once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd polled{fd, events, 0};
        const int result = ::poll(&polled, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (result < 0 && errno == EINTR) continue;
        // Also true for a hangup or socket error; the call that follows then reports it.
        return result > 0;
    }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                         : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // On failure `ip` and `port` keep what the caller put in them.
    if (got != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    } else {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    }
    ip = text;
}

// One connection's request as the library reads it: first what the gate already received, then
// the socket, never past the deadline nor past the byte limit.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int fd, std::string received, Clock::time_point deadline, std::size_t limit)
        : fd_(fd), buffer_(std::move(received)), deadline_(deadline), limit_(limit) {}

    bool is_readable() const override { return offset_ < buffer_.size() || ready(fd_, POLLIN, deadline_); }
    bool is_writable() const override { return ready(fd_, POLLOUT, Clock::now() + write_timeout); }

    ssize_t read(char* ptr, size_t size) override {
        // An error rather than 0, since 0 would look like the peer's orderly end of sending.
        if (consumed_ >= limit_) return -1;
        if (offset_ == buffer_.size()) {
            if (!ready(fd_, POLLIN, deadline_)) return -1;
            // Reused for each chunk: opened to full size for recv, then cut to what arrived, or to
            // nothing on failure.
            buffer_.resize(read_chunk);
            const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            buffer_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            offset_ = 0;
            if (got <= 0) return got == 0 ? 0 : -1;
        }
        // With 4096 bytes asked for, 100 buffered and 1000 left to the limit, this call gives 100
        // and the library asks again.
        const std::size_t n = std::min({size, buffer_.size() - offset_, limit_ - consumed_});
        std::memcpy(ptr, buffer_.data() + offset_, n);
        offset_ += n;
        consumed_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        std::size_t sent = 0;
        while (sent < size) {
            // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise
            // SIGPIPE, which ends the process by default.
            const ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            // The socket does not block, so a full send buffer is waited out here. The write
            // timeout applies to each such wait, not to the whole reply, so a long stream may go
            // on while the peer keeps reading.
            const bool retry = n < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) &&
                                                            ready(fd_, POLLOUT, Clock::now() + write_timeout)));
            if (!retry) return -1;
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    int fd_;
    std::string buffer_;
    std::size_t offset_ = 0;
    Clock::time_point deadline_;
    std::size_t limit_;
    std::size_t consumed_ = 0;
};

}  // namespace

// The text between the first two spaces of the request line: "GET /a?b=1 HTTP/1.1" gives "/a?b=1".
// Without a space it is empty; with one, it runs to the end of the line.
std::string_view RequestHead::target() const {
    const std::string_view line = text_.substr(0, text_.find("\r\n"));
    const auto first = line.find(' ');
    if (first == std::string_view::npos) return {};
    const auto second = line.find(' ', first + 1);
    return line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
}

std::optional<std::string_view> RequestHead::header(std::string_view name) const {
    std::string_view rest = text_;
    for (auto end = rest.find("\r\n"); end != std::string_view::npos; end = rest.find("\r\n")) {
        // Skips the request line on the first round, so that it is never taken for a header. Of a
        // header sent twice, the first one is returned.
        rest.remove_prefix(end + 2);
        const std::string_view line = rest.substr(0, rest.find("\r\n"));
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && same_name(line.substr(0, colon), name))
            return trim(line.substr(colon + 1));
    }
    return std::nullopt;
}

std::optional<std::string> RequestHead::query_parameter(std::string_view name) const {
    const std::string_view target = this->target();
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(mark + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto equals = pair.find('=');
        // The name is compared as it was sent, undecoded and with regard to case. In a pair
        // without "=", the whole pair is the name.
        if (pair.substr(0, equals) != name) continue;
        // A bare name such as "?flag" gives an empty string, which differs from the nullopt of a
        // missing parameter.
        if (equals == std::string_view::npos) return std::string();
        // Decodes percent escapes and turns "+" into a space, so "b=x%20y" and "b=x+y" both give
        // "x y".
        return httplib::detail::decode_url(std::string(pair.substr(equals + 1)), true);
    }
    return std::nullopt;
}

// Owns the socket from its acceptance on and closes it when destroyed. Copying is ruled out
// because two owners would close the same descriptor twice.
struct LoopbackServer::Connection {
    int fd;
    Clock::time_point deadline;
    std::string received;
    std::size_t head_size = 0;

    Connection(int socket, Clock::time_point until) : fd(socket), deadline(until) {}
    ~Connection() { ::close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    enum class Read { waiting, head_complete, dropped };
    Read read_more() {
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Read::waiting;
        if (got <= 0) return Read::dropped;
        // The four-byte end of the head can be split between reads, so the search steps back three
        // bytes. With 10 bytes held that end in "\r\n\r", it starts at 7 and finds the end once
        // "\n" arrives.
        const std::size_t from = received.size() < 3 ? 0 : received.size() - 3;
        received.append(chunk, static_cast<std::size_t>(got));
        if (const auto end = received.find("\r\n\r\n", from); end != std::string::npos) {
            // Bytes behind this are the beginning of the body; they stay in `received` for the
            // stream.
            head_size = end + 4;
            return Read::head_complete;
        }
        return received.size() > max_head_bytes ? Read::dropped : Read::waiting;
    }
};

LoopbackServer::LoopbackServer(LoopbackServerOptions options) : options_(std::move(options)) {}

LoopbackServer::~LoopbackServer() { stop(); }

// `host` has to be a numeric address, since inet_pton looks up no names; a colon marks it as IPv6.
// With port 0 the system chooses one, and the return value is the port actually bound.
Result<int> LoopbackServer::start(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(address);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr) != 1)
            return fail(fmt::format("Not an address: {}", host));
        length = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(address);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return fail(fmt::format("Not an address: {}", host));
        length = sizeof a;
    }
    const auto failed = [&](const char* step) {
        // The text is built before the close below, which could change errno.
        const std::string error = fmt::format("Failed to listen on {}:{}: {} failed: {}", host, port, step,
                                              platform::error_text(errno));
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
        return fail(error);
    };
    // The gate accepts until accept4 fails, so a blocking listener would hold it there once no
    // connection is left.
    listen_fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return failed("socket");
    // Only a bind beside connections still closing; never SO_REUSEPORT, which would let another
    // socket share the port and take its connections.
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) return failed("bind");
    if (::listen(listen_fd_, SOMAXCONN) != 0) return failed("listen");
    if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return failed("getsockname");
    // Polled by the gate beside the listener; stop() writes to it to end a wait that may have no
    // timeout.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return failed("eventfd");

    // The library fills its table of request methods, a function-local static, on its first
    // request line; later serving threads read it past a guard that the library checks in code the
    // thread checker cannot see. A line of an unknown method read here, before any serving thread
    // exists, fills it where every one of them is seen to find it filled; nothing is routed or sent.
    ConnectionStream unknown_method(-1, "UNKNOWN / HTTP/1.1\r\n\r\n", Clock::now(), 64);
    bool closed = false;
    process_request(unknown_method, true, closed, nullptr);

    // The library ends content providers (event streams, long replies) once this is invalid.
    svr_sock_ = listen_fd_;
    // The pools must exist before the gate thread starts, because it posts to them. Without
    // trusted threads trusted_pool_ stays null and all connections go to the other pool.
    other_pool_ = std::make_unique<TaskPool>(options_.other_threads, options_.name);
    if (options_.trusted_threads > 0)
        trusted_pool_ = std::make_unique<TaskPool>(options_.trusted_threads, options_.name + "-trusted");
    gate_thread_ = std::thread([this] {
        name_this_thread(options_.name + "-gate");
        gate();
    });
    return v6 ? ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
              : ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

// Can run after a failed start or a second time, since each step checks that its thread, pool or
// descriptor exists. The gate is joined first so that nothing is posted to a pool being joined.
void LoopbackServer::stop() {
    if (wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
    }
    if (gate_thread_.joinable()) gate_thread_.join();
    {
        // Replies already decided on are written first; then what still reads or writes is ended.
        std::unique_lock lock(mutex_);
        // The wait releases the mutex, which serve() needs to take its socket out of the set.
        served_.wait_for(lock, drain_limit, [&] { return serving_.empty(); });
        // Set under the same lock that serve() registers under: a connection is either in the set
        // and shut down here, or sees the flag and returns. They are shut down rather than closed
        // because each Connection still owns its descriptor.
        stopping_ = true;
        for (int fd : serving_) ::shutdown(fd, SHUT_RDWR);
    }
    svr_sock_ = INVALID_SOCKET;
    // Connections handed over before the stop are still taken, each ending at once.
    for (auto* pool : {&trusted_pool_, &other_pool_}) {
        if (*pool) (*pool)->join();
        pool->reset();
    }
    // Closed last, when the gate that polls them has ended.
    for (int* fd : {&listen_fd_, &wake_fd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void LoopbackServer::gate() {
    std::deque<std::unique_ptr<Connection>> waiting;  // in order of acceptance, so of deadline
    std::vector<pollfd> polled;
    for (;;) {
        // The two fixed entries come first, so waiting[i] belongs to polled[i + 2]. The list is
        // rebuilt each round because `waiting` changes.
        polled.assign({{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}});
        for (const auto& connection : waiting) polled.push_back({connection->fd, POLLIN, 0});
        // The front has the earliest deadline, so it alone sets the timeout. 2.3 ms left becomes
        // 3; rounded down, the last fraction would be spent in a loop of polls that do not wait.
        // With nobody waiting, -1 waits without limit.
        const int timeout =
            waiting.empty()
                ? -1
                : static_cast<int>(std::max<long long>(
                      0, std::chrono::ceil<std::chrono::milliseconds>(waiting.front()->deadline - Clock::now()).count()));
        // After an interruption the revents are still the zeros set above, so the round just
        // checks deadlines.
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
        if (polled[1].revents != 0) return;

        std::deque<std::unique_ptr<Connection>> still_waiting;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            auto read = polled[i + 2].revents != 0 ? waiting[i]->read_more() : Connection::Read::waiting;
            // A head completed in this round is handed over even when its deadline has just
            // passed. Connections neither handed over nor kept are destroyed with the old deque
            // after the swap, which closes their sockets.
            if (read == Connection::Read::head_complete) hand_over(std::move(waiting[i]));
            else if (read == Connection::Read::waiting && now < waiting[i]->deadline)
                still_waiting.push_back(std::move(waiting[i]));
        }
        waiting.swap(still_waiting);

        if ((polled[0].revents & POLLIN) == 0) continue;
        // Runs after the loop over `waiting`, as new entries would have no counterpart in
        // `polled`.
        for (int fd; (fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            if (waiting.size() >= max_waiting_connections) waiting.pop_front();
            waiting.push_back(std::make_unique<Connection>(fd, Clock::now() + options_.request_deadline));
        }
    }
}

void LoopbackServer::hand_over(std::unique_ptr<Connection> connection) {
    connection->deadline = Clock::now() + options_.request_deadline;  // for the body
    const RequestHead head(std::string_view(connection->received).substr(0, connection->head_size));
    // This check runs on the gate thread, so while it runs no other connection is accepted or
    // read.
    const bool trusted = trusted_pool_ && options_.trusted && options_.trusted(head);
    TaskPool& pool = trusted ? *trusted_pool_ : *other_pool_;
    // The task shares ownership of the connection, so the socket stays open until the task itself
    // is gone.
    pool.post([this, shared = std::shared_ptr<Connection>(std::move(connection))] { serve(*shared); });
}

void LoopbackServer::serve(Connection& connection) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        serving_.insert(connection.fd);
    }
    // The stream counts the head too, so its size is added to the body limit: a head of 400 bytes
    // and a limit of 1000 allow 1400.
    ConnectionStream stream(connection.fd, std::move(connection.received), connection.deadline,
                            connection.head_size + options_.max_body_bytes);
    bool closed = false;
    // The first flag asks the library to close after this reply, so no second request is read from
    // the connection.
    process_request(stream, true, closed, nullptr);
    std::lock_guard lock(mutex_);
    // Removed while the descriptor is still open. Were it closed first, its number could be reused
    // and stop() might shut down an unrelated socket.
    serving_.erase(connection.fd);
    served_.notify_all();
}

}  // namespace sessalink::platform
