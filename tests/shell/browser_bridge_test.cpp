#include "shell/browser_bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <numeric>

#include <fmt/format.h>

#include "base/runtime.h"
#include "shell/assets.h"
#include "support/wait_for.h"

namespace sessalink::shell {
namespace {

using nlohmann::json;

const std::string kBridgeToken = "0123456789abcdef0123456789abcdef";

// An event stream held open on a raw socket, as a browser tab holds it; closing it is the tab going away.
class RawStream {
public:
    explicit RawStream(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        timeval limit{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const std::string request = fmt::format("GET /events?token={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n",
                                                kBridgeToken, port);
        if (::send(fd_, request.data(), request.size(), 0) < 0) return;
        std::string head;
        char c = 0;
        while (!head.ends_with("\r\n\r\n") && ::recv(fd_, &c, 1, 0) == 1) head += c;
        status_line_ = head.substr(0, head.find("\r\n"));
    }
    ~RawStream() { ::close(fd_); }
    RawStream(const RawStream&) = delete;
    RawStream& operator=(const RawStream&) = delete;

    const std::string& status_line() const { return status_line_; }

    // Whether bytes of the stream have arrived and wait to be read.
    bool holds_bytes() const {
        pollfd ready{fd_, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    }

    // The body's next chunk as it was framed on the wire; empty when the stream ended (or after 20 s).
    std::string next_chunk() {
        std::string size_line;
        char c = 0;
        while (!size_line.ends_with("\r\n")) {
            if (::recv(fd_, &c, 1, 0) != 1) return {};
            size_line += c;
        }
        std::string chunk(std::stoul(size_line, nullptr, 16) + 2, '\0');
        for (std::size_t read = 0; read < chunk.size();) {
            const auto got = ::recv(fd_, chunk.data() + read, chunk.size() - read, 0);
            if (got <= 0) return {};
            read += static_cast<std::size_t>(got);
        }
        chunk.resize(chunk.size() - 2);
        return chunk;
    }

private:
    int fd_;
    std::string status_line_;
};

// A raw loopback connection that sends what a test gives it and reads the reply's status line.
class RawConnection {
public:
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval limit{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool send(std::string_view bytes) {
        return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The reply's first line, or empty when the server closed without one (or after 20 s).
    std::string status_line() {
        std::string head;
        char c = 0;
        while (!head.ends_with("\r\n") && ::recv(fd_, &c, 1, 0) == 1) head += c;
        return head.ends_with("\r\n") ? head.substr(0, head.size() - 2) : std::string();
    }

    // True once the server closed the connection without a reply; false after 20 s without that.
    bool closed_by_server() {
        char c = 0;
        return ::recv(fd_, &c, 1, 0) == 0;
    }

private:
    int fd_;
    bool connected_ = false;
};

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded = load_embedded_manifest();
        ASSERT_TRUE(loaded);
        manifest_ = *loaded;
        ipc_ = std::make_unique<Ipc>(manifest_, router_, app_);
        bridge_ = std::make_unique<BrowserBridge>(*ipc_, BridgeOptions{.port = 0, .token = kBridgeToken});
        ipc_->attach_window(*bridge_);
        app_->set_sink([this](const std::string& event, const nlohmann::ordered_json& payload) {
            bridge_->push_event(event, payload);
        });
        auto port = bridge_->start();
        ASSERT_TRUE(port);
        port_ = *port;
        host_ = fmt::format("127.0.0.1:{}", port_);
    }
    void TearDown() override {
        app_->set_sink({});
        bridge_->stop();
    }

    httplib::Headers auth() const { return {{"Authorization", "Bearer " + kBridgeToken}}; }

    httplib::Result post_ipc(const json& body, const httplib::Headers& headers) {
        return post_text(body.dump(), headers);
    }

    httplib::Result post_text(const std::string& body, const httplib::Headers& headers) {
        httplib::Client client("127.0.0.1", port_);
        return client.Post("/ipc", headers, body, "application/json");
    }

    // The window's path: its handler hands the request straight to the Ipc.
    std::string invoke_direct(const std::string& cmd, const json& args) {
        std::promise<std::string> answer;
        ipc_->invoke(cmd, args, [&](Result<CommandValue> result) { answer.set_value(reply_envelope(result)); });
        return answer.get_future().get();
    }

    Manifest manifest_;
    // As the application routes them: calls that wait outside on a pool of their own.
    commands::CommandRouter router_{runtime().get_executor(), waiting_runtime().get_executor(),
                                    commands::command_table()};
    std::shared_ptr<ShellAppHandle> app_ = std::make_shared<ShellAppHandle>();
    std::unique_ptr<Ipc> ipc_;
    std::unique_ptr<BrowserBridge> bridge_;
    int port_ = 0;
    std::string host_;
};

TEST_F(BridgeTest, IpcAnswersWithTheEnvelope) {
    auto response = post_ipc({{"cmd", "nope"}, {"args", json::object()}}, auth());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"ok":false,"error":"Command nope not found"})");

    response = post_ipc({{"cmd", "get_provider_logs"}, {"args", json::object()}}, auth());
    ASSERT_TRUE(response);
    EXPECT_EQ(
        json::parse(response->body)["error"],
        "invalid args `provider` for command `get_provider_logs`: command get_provider_logs missing required key provider");
}

// Replies take a faster writer for their texts than the general one; the envelope must read the
// same either way, for a text alone and for texts inside lists and records.
TEST(ReplyEnvelopeTest, RepliesAreWrittenAsTheGeneralWriterWritesThem) {
    const std::string texts[] = {
        "",
        "plain line\n",
        "quote \" backslash \\ tab \t cr \r bell \a nul " + std::string(1, '\0') + " del \x7f / slash",
        "gr\xc3\xbc\xc3\x9f \xe2\x9c\x93 \xf0\x9f\x98\x80",
        "broken \xff\xfe utf-8 \xc3",
    };
    std::vector<CommandValue> values;
    for (const auto& text : texts) {
        values.emplace_back(text);
        CommandValue record;
        record[text] = text;
        record["n"] = 1.5;
        values.push_back(
            CommandValue::array({CommandValue{{"content", text}}, record, nullptr, true, -7, CommandValue::array()}));
    }
    values.emplace_back(CommandValue::object());
    for (const auto& value : values) {
        const auto expected = "{\"ok\":true,\"value\":" +
                              value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
        EXPECT_EQ(reply_envelope(value), expected) << expected;
    }
}

TEST(BridgeReplyTest, TextIsSentAsItsOwnBytesOnlyToARequestThatAcceptsPlainText) {
    const std::string text = "{\"a\":\"quote \\\" \xc3\xbc\"}\n\\n\r\n{\"b\":\"\xf0\x9f\x98\x80\"}";
    const std::string envelope = reply_envelope(CommandValue(text));
    const std::string plain = "text/plain; charset=utf-8", json_type = "application/json; charset=utf-8";
    struct Case {
        Result<CommandValue> result;
        std::string accept, content_type, body;
    };
    const Case cases[] = {
        {CommandValue(text), "text/plain", plain, text},
        {CommandValue(text), "application/json, text/plain;q=0.5", plain, text},
        {CommandValue(""), " text/plain ", plain, ""},
        {CommandValue(text), "", json_type, envelope},
        {CommandValue(text), "*/*", json_type, envelope},
        {CommandValue(text), "text/*", json_type, envelope},
        {CommandValue(text), "text/plainer", json_type, envelope},
        {CommandValue(nullptr), "text/plain", json_type, R"({"ok":true,"value":null})"},
        {CommandValue::array({"a"}), "text/plain", json_type, R"({"ok":true,"value":["a"]})"},
        {fail("File not found: /t.jsonl"), "text/plain", json_type, R"({"ok":false,"error":"File not found: /t.jsonl"})"},
    };
    for (const auto& c : cases) {
        const auto reply = bridge_reply(c.result, c.accept);
        EXPECT_EQ(reply.content_type, c.content_type) << c.accept;
        EXPECT_EQ(reply.body, c.body) << c.accept;
    }
}

TEST_F(BridgeTest, CallsThatAcceptPlainTextGetTextAsItIsAndFailuresInTheEnvelope) {
    auto headers = auth();
    headers.emplace("Accept", "text/plain");
    auto reply = post_ipc({{"cmd", "plugin:app|version"}, {"args", json::object()}}, headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply->body, manifest_.version);

    reply = post_ipc({{"cmd", "nope"}, {"args", json::object()}}, headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply->body, R"({"ok":false,"error":"Command nope not found"})");

    reply = post_ipc({{"cmd", "plugin:app|version"}, {"args", json::object()}}, auth());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, json({{"ok", true}, {"value", manifest_.version}}).dump());
}

TEST_F(BridgeTest, RefusesCallsWithoutTheTokenOrFromAnotherSite) {
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases{
        {"no token", {}, 401},
        {"wrong token", {{"Authorization", "Bearer " + std::string(kBridgeToken.size(), 'x')}}, 401},
        {"token prefix", {{"Authorization", "Bearer " + kBridgeToken.substr(0, 31)}}, 401},
        {"foreign origin", {{"Authorization", "Bearer " + kBridgeToken}, {"Origin", "http://evil.example"}}, 403},
        {"origin on another port", {{"Authorization", "Bearer " + kBridgeToken}, {"Origin", "http://127.0.0.1:1"}}, 403},
        {"foreign host", {{"Authorization", "Bearer " + kBridgeToken}, {"Host", "evil.example"}}, 403},
        {"own origin",
         {{"Authorization", "Bearer " + kBridgeToken}, {"Origin", fmt::format("http://localhost:{}", port_)}},
         200},
    };
    for (const auto& c : cases) {
        auto response = post_ipc({{"cmd", "nope"}}, c.headers);
        ASSERT_TRUE(response) << c.what;
        EXPECT_EQ(response->status, c.status) << c.what;
        for (const auto& [name, value] : response->headers)
            EXPECT_FALSE(name.starts_with("Access-Control-")) << c.what << ": " << name;
    }
}

TEST_F(BridgeTest, EveryRouteAnswersTheIndexPageWithThePolicy) {
    httplib::Client client("127.0.0.1", port_);
    for (const char* path : {"/", "/sessions/abc", "/settings?x=1"}) {
        auto response = client.Get(path);
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 200);
        EXPECT_NE(response->body.find("<html"), std::string::npos) << path;
        EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(response->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    }
    EXPECT_EQ(client.Get("/", {{"Host", "attacker.example:80"}})->status, 403);
}

// Compressing the page's scripts on every request cost more than a second for the largest over loopback.
TEST_F(BridgeTest, HashedScriptsAreSentUncompressedAndKept) {
    const auto files = embedded::ui_files();
    const auto script = std::find_if(files.begin(), files.end(), [](const auto& file) {
        return file.path.starts_with("assets/") && file.path.ends_with(".js");
    });
    ASSERT_NE(script, files.end());
    httplib::Client client("127.0.0.1", port_);
    client.set_decompress(false);
    auto response = client.Get("/" + std::string(script->path), {{"Accept-Encoding", "br, gzip"}});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_FALSE(response->has_header("Content-Encoding"));
    EXPECT_EQ(response->body, script->data);
    // Hashed names are kept by the browser; the index page, which names them, is asked for again.
    EXPECT_EQ(response->get_header_value("Cache-Control"), "max-age=31536000, immutable");
    EXPECT_EQ(client.Get("/sessions")->get_header_value("Cache-Control"), "no-cache");
    EXPECT_EQ(client.Get("/assets/missing.js")->get_header_value("Cache-Control"), "no-cache");
}

TEST_F(BridgeTest, EventStreamDeliversEmittedEventsWithTheirMembersInOrder) {
    httplib::Client client("127.0.0.1", port_);
    EXPECT_EQ(client.Get("/events")->status, 401);

    std::promise<std::string> first;
    std::thread reader([&] {
        bool done = false;
        std::string received;
        client.Get(fmt::format("/events?token={}", kBridgeToken), [&](const char* data, size_t length) {
            received.append(data, length);
            if (!done && received.find("\n\n") != std::string::npos && received.starts_with("data:")) {
                done = true;
                first.set_value(received);
                return false;
            }
            return true;
        });
        if (!done) first.set_value(received);
    });
    // Emit until the stream is connected; events before that have nobody to reach.
    auto answer = first.get_future();
    while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        app_->emit("rescan-progress",
                   nlohmann::ordered_json{{"provider", "codex"}, {"phase", "scanning"}, {"current", 1}});
    reader.join();
    EXPECT_EQ(answer.get(),
              "data: {\"event\":\"rescan-progress\",\"payload\":{\"provider\":\"codex\",\"phase\":\"scanning\","
              "\"current\":1}}\n\n");
}

// Each chunk is a task of its own on the page's thread: a burst of session updates goes out in a
// few. A scan's burst is thousands of events within one gathering span, and the page gets every
// one, in order.
TEST_F(BridgeTest, EventStreamGathersABurstIntoFewChunksAndLosesNoneOfIt) {
    RawStream stream(port_);
    ASSERT_EQ(stream.status_line(), "HTTP/1.1 200 OK");
    app_->emit("session-updated", "-1");
    EXPECT_NE(stream.next_chunk().find("\"-1\""), std::string::npos);

    constexpr int burst = 5000;
    for (int i = 0; i < burst; ++i) app_->emit("session-updated", std::to_string(i));
    std::vector<int> arrived;
    int chunks = 0;
    // Keep-alives come every second whatever was lost, so the wait has a deadline of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (arrived.size() < burst) {
        const std::string chunk = stream.next_chunk();
        ASSERT_FALSE(chunk.empty() || std::chrono::steady_clock::now() > deadline)
            << arrived.size() << " of the burst arrived";
        const auto before = arrived.size();
        for (std::size_t at = chunk.find("data: "); at != std::string::npos; at = chunk.find("data: ", at + 1)) {
            const auto message = json::parse(chunk.substr(at + 6, chunk.find("\n\n", at) - at - 6));
            arrived.push_back(std::stoi(message["payload"].get<std::string>()));
        }
        chunks += arrived.size() > before;
    }
    std::vector<int> emitted(burst);
    std::iota(emitted.begin(), emitted.end(), 0);
    EXPECT_EQ(arrived, emitted);
    EXPECT_LT(chunks, burst / 4);
}

// A call and the events it emits take two connections: the page must not see a download's reply
// before its Finished event.
TEST_F(BridgeTest, ACallsReplyComesAfterTheEventsItEmitted) {
    ::setenv("SESSALINK_TEST_EMIT", "1", 1);
    RawStream stream(port_);
    ASSERT_EQ(stream.status_line(), "HTTP/1.1 200 OK");
    for (int round = 0; round < 200; ++round) {
        const auto reply = post_ipc(
            {{"cmd", "plugin:test|emit"}, {"args", {{"event", "rescan-progress"}, {"payload", round}}}}, auth());
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200);
        ASSERT_TRUE(stream.holds_bytes()) << "the reply of round " << round << " came before its event";
        EXPECT_NE(stream.next_chunk().find(fmt::format("\"payload\":{}", round)), std::string::npos);
    }
    ::unsetenv("SESSALINK_TEST_EMIT");
}

TEST_F(BridgeTest, EventStreamsBeyondTheirShareAreRefusedAndCallsStillAnswer) {
    std::vector<std::unique_ptr<RawStream>> streams;
    for (int i = 0; i < 8; ++i) {
        streams.push_back(std::make_unique<RawStream>(port_));
        ASSERT_EQ(streams.back()->status_line(), "HTTP/1.1 200 OK") << i;
    }
    EXPECT_EQ(RawStream(port_).status_line(), "HTTP/1.1 503 Service Unavailable");
    // Calls have threads of their own, many at once.
    std::vector<std::future<int>> calls;
    for (int i = 0; i < 16; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return post_ipc({{"cmd", "nope"}}, auth())->status; }));
    for (auto& call : calls) EXPECT_EQ(call.get(), 200);

    // A closed tab's stream gives its place back once a write to it fails.
    streams.pop_back();
    EXPECT_TRUE(testing::wait_for([&] { return RawStream(port_).status_line() == "HTTP/1.1 200 OK"; },
                                  std::chrono::seconds(5)));
}

// The page's connections must not hold the stop (and so Ctrl-C) for their keep-alive period.
TEST_F(BridgeTest, StopsPromptlyWhileThePageHoldsItsConnections) {
    httplib::Client client("127.0.0.1", port_);
    client.set_keep_alive(true);
    ASSERT_EQ(client.Post("/ipc", auth(), R"({"cmd":"nope"})", "application/json")->status, 200);
    RawStream stream(port_);
    ASSERT_EQ(stream.status_line(), "HTTP/1.1 200 OK");

    const auto start = std::chrono::steady_clock::now();
    bridge_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(BridgeTest, WronglyTypedPluginArgumentsAnswerAnErrorInBothTransports) {
    const std::string nul_path("/tmp\0zzz", 8);
    struct Case {
        const char* op;
        json args;
    };
    std::vector<Case> cases{
        {"sql|load", {{"db", 5}}},
        {"http|fetch", {{"url", nullptr}}},
        {"http|fetch", {{"url", "https://example.com/"}, {"method", 5}}},
        {"http|fetch", {{"url", "https://example.com/"}, {"headers", "x"}}},
        {"http|fetch", {{"url", "https://example.com/"}, {"headers", {{"a", 1}}}}},
        {"http|fetch", {{"url", "https://example.com/"}, {"body", json::array()}}},
        {"dialog|open", {{"directory", "yes"}}},
        {"dialog|open", {{"multiple", 1}}},
        {"dialog|open", {{"title", 5}}},
        {"dialog|open", {{"defaultPath", json::object()}}},
        {"dialog|open", {{"defaultPath", nul_path}}},
        {"opener|open_url", {{"url", 5}}},
        {"opener|open_path", {{"path", true}}},
        {"opener|open_path", {{"path", nul_path}}},
        {"process|exit", {{"code", "1"}}},
        {"process|exit", {{"code", 1.5}}},
        {"process|exit", {{"code", 1LL << 40}}},
        {"updater|download_and_install", {{"path", 5}, {"signature", "x"}}},
        {"updater|download_and_install", {{"path", nul_path}, {"signature", "x"}}},
        {"updater|download_and_install", {{"path", "/tmp/x"}}},
        {"window|set_theme", {{"theme", nullptr}}},
        {"credentials|get", {{"key", 5}}},
        {"credentials|set", {{"key", "k"}, {"value", json::array()}}},
        {"credentials|delete", json::object()},
    };
    // Arguments that are not an object at all, for every operation that reads one.
    for (const char* op : {"sql|load", "http|fetch", "opener|open_url", "opener|open_path", "updater|download_and_install",
                           "window|set_theme", "credentials|get", "credentials|set", "credentials|delete"})
        for (const json& args : {json(), json::array({1}), json("text"), json(7)}) cases.push_back({op, args});

    for (const auto& c : cases) {
        const std::string cmd = fmt::format("plugin:{}", c.op);
        const std::string what = fmt::format("{} {}", c.op, c.args.dump());
        auto response = post_ipc({{"cmd", cmd}, {"args", c.args}}, auth());
        ASSERT_TRUE(response) << what;
        const auto body = json::parse(response->body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << what << ": " << response->body;
        EXPECT_EQ(body["ok"], false) << what;
        EXPECT_TRUE(body["error"].is_string()) << what;

        const auto direct = json::parse(invoke_direct(cmd, c.args));
        EXPECT_EQ(direct, body) << what;
    }
}

TEST_F(BridgeTest, RefusesMalformedRequestsBeforeAnyHandlerRuns) {
    // A call that reaches the router answers that the command is not found.
    auto nested_args = [](int depth) {
        return R"({"cmd":"nope","args":{"details":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
    };
    struct Case {
        const char* what;
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases{
        {"nesting within the limit", nested_args(100), "Command nope not found"},
        {"nesting 30,000 deep", nested_args(30000), "invalid request: recursion limit exceeded at line 1 column 158"},
        {"invalid UTF-8", "{\"cmd\":\"nope\xff\"}", "invalid request: the body is not valid UTF-8"},
        {"not JSON", "{\"cmd\":", "invalid request: EOF while parsing a value at line 1 column 7"},
        {"no command", R"({"args":{}})", R"(invalid request: expected {"cmd":…,"args":{…}})"},
    };
    for (const auto& c : cases) {
        auto response = post_text(c.body, auth());
        ASSERT_TRUE(response) << c.what;
        ASSERT_EQ(response->status, 200) << c.what;
        EXPECT_EQ(json::parse(response->body)["error"], c.error) << c.what;
    }
}

// The cap holds however a body is framed, and is enforced as the bytes arrive: the rest is never read.
// A small body anywhere but a call is refused for what the request is, never as too large; a
// repeated Host or Origin is refused whichever of them is the app's own, and so are lengths that differ.
TEST_F(BridgeTest, OddRequestsAreRefusedForWhatTheyAre) {
    const std::string body = R"({"cmd":"nope","args":{}})";
    const std::string own = fmt::format("http://127.0.0.1:{}", port_);
    struct Case {
        std::string request_line;
        std::string extra_headers;
        std::string_view status;
    };
    const std::vector<Case> cases{
        {"POST /IPC", "", "HTTP/1.1 404 Not Found"},
        {"POST /ipc/", "", "HTTP/1.1 404 Not Found"},
        {"PUT /ipc", "", "HTTP/1.1 405 Method Not Allowed"},
        {"POST /ipc", fmt::format("Host: {}\r\n", host_), "HTTP/1.1 403 Forbidden"},
        {"POST /ipc", "Host: evil.example\r\n", "HTTP/1.1 403 Forbidden"},
        {"POST /ipc", fmt::format("Origin: {}\r\nOrigin: http://evil.example\r\n", own), "HTTP/1.1 403 Forbidden"},
        {"POST /ipc", fmt::format("Origin: http://evil.example\r\nOrigin: {}\r\n", own), "HTTP/1.1 403 Forbidden"},
        {"POST /ipc", fmt::format("Origin: {}\r\n", own), "HTTP/1.1 200 OK"},
        {"POST /ipc", "Content-Length: 3\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST /ipc", fmt::format("Content-Length: {}\r\n", body.size()), "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send(fmt::format("{} HTTP/1.1\r\nHost: {}\r\nAuthorization: Bearer {}\r\n{}"
                                                "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                                                c.request_line, host_, kBridgeToken, c.extra_headers, body.size(), body)));
        EXPECT_EQ(connection.status_line(), c.status) << c.request_line << " " << c.extra_headers;
    }
}

TEST_F(BridgeTest, BodiesOverTheCapAreRefusedWithoutReadingTheRest) {
    const std::string head = fmt::format("Host: {}\r\nAuthorization: Bearer {}\r\n", host_, kBridgeToken);
    struct Case {
        const char* what;
        std::string request;
        std::size_t chunks;  // of 1 MiB each, sent after the request while the server reads
        std::string_view status = "HTTP/1.1 413 Payload Too Large";
    };
    const std::vector<Case> cases{
        {"chunked past the cap", "POST /ipc HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n", 400},
        {"a length past the cap, no body yet", "POST /ipc HTTP/1.1\r\n" + head + "Content-Length: 400000000\r\n\r\n", 0},
        {"a body where no call is", "POST /other HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n", 1,
         "HTTP/1.1 404 Not Found"},
    };
    const std::string chunk = fmt::format("{:x}\r\n{}\r\n", 1 << 20, std::string(1 << 20, ' '));
    for (const auto& c : cases) {
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send(c.request)) << c.what;
        // Sends until the server stops reading; 400 MiB in all would take far longer than the answer.
        auto sender = std::async(std::launch::async, [&] {
            for (std::size_t i = 0; i < c.chunks && connection.send(chunk); ++i) {
            }
        });
        EXPECT_EQ(connection.status_line(), c.status) << c.what;
        sender.get();
    }
    // Calls still answer.
    EXPECT_EQ(post_ipc({{"cmd", "nope"}}, auth())->status, 200);
}

// Connections that never finish their request hold no serving thread: the page's calls still answer
// at once, and the slow ones are dropped at their deadline.
TEST_F(BridgeTest, SlowConnectionsWithoutTheTokenLeaveTheCallsTheirThreads) {
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 60; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port_));
        ASSERT_TRUE(slow.back()->send("P"));
    }
    std::atomic<bool> done{false};
    // One byte each, every second: no read on its own waits long enough to time out.
    std::thread drip([&] {
        const std::string request = fmt::format("OST /ipc HTTP/1.1\r\nHost: {}\r\n", host_);
        for (std::size_t i = 0; i < request.size() && !done; ++i) {
            for (auto& connection : slow) connection->send(request.substr(i, 1));
            for (int tick = 0; tick < 10 && !done; ++tick) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(std::chrono::seconds(3));  // generous: the call answers in milliseconds
    for (int i = 0; i < 5; ++i) {
        auto response = client.Post("/ipc", auth(), R"({"cmd":"nope"})", "application/json");
        ASSERT_TRUE(response) << i;
        EXPECT_EQ(response->status, 200);
    }
    EXPECT_TRUE(slow.front()->closed_by_server()) << "dropped at its deadline";
    done = true;
    drip.join();
}

// A listener whose connections are never accepted: a fetch to it waits in its TLS handshake until
// the connect time-out, and fails at once when the listener closes.
class StalledHost {
public:
    StalledHost() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 256) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no listener";
        port_ = ntohs(address.sin_port);
    }
    ~StalledHost() { close(); }
    StalledHost(const StalledHost&) = delete;
    StalledHost& operator=(const StalledHost&) = delete;

    int port() const { return port_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    int port_ = 0;
};

// More fetches stuck on a stalled host than any pool has threads: the page's statements, which
// also wait outside the commands' workers, still answer.
TEST_F(BridgeTest, FetchesStuckOnAStalledHostLeaveThePagesStatementsTheirThreads) {
    StalledHost host;
    setenv("SESSALINK_TEST_HOST_MAP", fmt::format("api.openai.com=127.0.0.1:{}", host.port()).c_str(), 1);
    std::vector<std::future<std::string>> fetches;
    for (int i = 0; i < 40; ++i) {
        auto answer = std::make_shared<std::promise<std::string>>();
        fetches.push_back(answer->get_future());
        ipc_->invoke("plugin:http|fetch", {{"url", "https://api.openai.com/v1/models"}},
                     [answer](Result<CommandValue> result) { answer->set_value(reply_envelope(result)); });
    }

    auto statement = std::async(std::launch::async, [&] {
        return invoke_direct("execute_sql", {{"sql", "SELECT 1 AS one"}, {"params", json::array()}});
    });
    // Generous, yet short of the fetches' connect time-out, after which they would free their threads.
    ASSERT_EQ(statement.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(statement.get(), R"({"ok":false,"error":"Query is not read-only"})");

    // Past the host's bound the fetches were refused at once; the others fail as the host goes.
    for (std::size_t i = FetchSlots::Limits{}.per_host; i < fetches.size(); ++i)
        EXPECT_EQ(fetches[i].get(), R"({"ok":false,"error":"Fetch refused: 8 requests to api.openai.com are still )"
                                    R"(waiting for an answer"})");
    host.close();
    for (std::size_t i = 0; i < FetchSlots::Limits{}.per_host; ++i)
        EXPECT_TRUE(fetches[i].get().starts_with(R"({"ok":false,"error":"Fetch failed: )"));
    unsetenv("SESSALINK_TEST_HOST_MAP");
}

// The page's calls over the bridge each hold one of its threads until answered: fetches stuck on
// stalled hosts, however many the page sends, leave threads for its other calls.
TEST_F(BridgeTest, FetchesStuckOnStalledHostsLeaveTheBridgeThreadsForOtherCalls) {
    StalledHost host;
    setenv("SESSALINK_TEST_HOST_MAP",
           fmt::format("api.openai.com=127.0.0.1:{0};api.anthropic.com=127.0.0.1:{0};"
                       "generativelanguage.googleapis.com=127.0.0.1:{0};download.sessalink.com=127.0.0.1:{0}",
                       host.port())
               .c_str(),
           1);
    const char* hosts[] = {"api.openai.com", "api.anthropic.com", "generativelanguage.googleapis.com",
                           "download.sessalink.com"};
    std::vector<std::future<httplib::Result>> fetches;
    for (int i = 0; i < 48; ++i) {
        const json call{{"cmd", "plugin:http|fetch"}, {"args", {{"url", fmt::format("https://{}/", hosts[i % 4])}}}};
        fetches.push_back(std::async(std::launch::async, [this, call] {
            httplib::Client client("127.0.0.1", port_);
            client.set_read_timeout(std::chrono::seconds(120));
            return client.Post("/ipc", auth(), call.dump(), "application/json");
        }));
    }
    // Those past the bounds are refused at once; the others hold their threads.
    const std::size_t held = FetchSlots::Limits{}.total;
    ASSERT_TRUE(testing::wait_for([&] {
        return std::ranges::count_if(fetches, [](const auto& fetch) {
                   return fetch.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
               }) >= std::ptrdiff_t(fetches.size() - held);
    }));
    auto other = std::async(std::launch::async, [this] {
        return post_ipc({{"cmd", "load_provider_config_command"}, {"args", {{"providerId", "codex"}}}}, auth());
    });
    // Generous, yet short of the fetches' connect time-out, after which they would free their threads.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto reply = other.get();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->body.starts_with(R"({"ok":true)")) << reply->body;

    host.close();
    std::size_t refused = 0;
    for (auto& fetch : fetches) {
        auto answer = fetch.get();
        ASSERT_TRUE(answer);
        refused += answer->body.starts_with(R"({"ok":false,"error":"Fetch refused: )");
    }
    EXPECT_EQ(refused, fetches.size() - held);
    unsetenv("SESSALINK_TEST_HOST_MAP");
}

// Chromium accepts Brotli; compressing a large reply or the page's script over loopback cost seconds,
// so replies and page files go plain.
TEST_F(BridgeTest, RepliesAndPageFilesAreNotCompressedForClientsThatAcceptCompression) {
    auto headers = auth();
    headers.emplace("Accept-Encoding", "gzip, deflate, br");
    auto reply = post_ipc(json{{"cmd", "nope"}}, headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_FALSE(reply->has_header("Content-Encoding"));
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json; charset=utf-8");

    httplib::Client client("127.0.0.1", port_);
    auto page = client.Get("/sessions", {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_FALSE(page->has_header("Content-Encoding"));
    EXPECT_EQ(page->get_header_value("Content-Length"), std::to_string(page->body.size()));
    EXPECT_NE(page->body.find("<html"), std::string::npos);
}

}  // namespace
}  // namespace sessalink::shell
