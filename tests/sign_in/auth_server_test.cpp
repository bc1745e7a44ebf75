/*
 * Tests the loopback server that receives a sign-in callback, together with its parameter reader
 * and its pages. Each fixture test starts a server on a free port with a known state, sends it
 * HTTP requests and then collects the single outcome with wait_for_callback. Refused requests must
 * leave that outcome open, and the first accepted one settles it. The last tests call the parsing
 * and page functions directly, without a server.
 */
#include "sign_in/auth_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

namespace sessalink {
namespace {

using namespace std::chrono_literals;

class AuthServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = start_auth_server(std::vector<std::uint16_t>{free_port()}, {"the-state", 0ms});
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server);
    }

    // A port the kernel just handed out and took back.
    static std::uint16_t free_port() {
        // Binding with the port left at zero makes the kernel choose one, and getsockname reads
        // the choice back in network byte order. The socket is closed so that the server under
        // test can bind that port.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    // Connects to the given loopback address but always names localhost in the Host header,
    // because the server refuses requests that carry a foreign host.
    httplib::Result get(const std::string& target, const std::string& host = "127.0.0.1") {
        httplib::Client client(host, auth_server_port(*server_));
        client.set_url_encode(false);  // the query goes as written, "+" included
        return client.Get(target, {{"Host", "localhost:" + std::to_string(auth_server_port(*server_))}});
    }

    std::unique_ptr<AuthServer> server_;
};

TEST_F(AuthServerTest, FirstGoodCallbackIsDeliveredOnEitherLoopbackAddress) {
    // The query has "key" twice and the later value, K, counts. "N+1" arrives as "N 1", and the
    // unknown parameter is ignored.
    auto page = get("/callback?state=the-state&key=a&key=K&tenant_id=T&tenant_name=N+1&extra=x", "::1");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("Authentication successful! Closing..."), std::string::npos);
    EXPECT_EQ(page->body, auth_success_page());  // no parameter value in the page

    // A second callback with the right state is still answered with 200, but it does not replace
    // the outcome: the wait below returns the first one.
    auto later = get("/callback?state=the-state&error=too+late");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->status, 200);

    auto result = wait_for_callback(*server_, 10s);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(*result, (AuthCallbackSuccess{"K", "T", "N 1"}));
}

TEST_F(AuthServerTest, RequestsWithoutTheRightStateMethodPathOrHostAreRefused) {
    const std::string port = std::to_string(auth_server_port(*server_));
    httplib::Client client("127.0.0.1", auth_server_port(*server_));
    const httplib::Headers local = {{"Host", "localhost:" + port}};
    // Each request has one defect: no state, a state one character short, a foreign Host, POST
    // instead of GET, and a different path. The complete parameters in the middle ones show that
    // good keys do not make up for it.
    std::vector<httplib::Result> refused;
    refused.push_back(client.Get("/callback?key=K&tenant_id=T&tenant_name=N", local));
    refused.push_back(client.Get("/callback?state=the-stat&key=K&tenant_id=T&tenant_name=N", local));
    refused.push_back(
        client.Get("/callback?state=the-state&key=K&tenant_id=T&tenant_name=N", {{"Host", "evil.example:" + port}}));
    refused.push_back(client.Post("/callback?state=the-state&key=K&tenant_id=T&tenant_name=N", local, "", "text/plain"));
    refused.push_back(client.Get("/other?state=the-state", local));
    for (auto& reply : refused) {
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400);
        EXPECT_NE(reply->body.find("Authentication request error"), std::string::npos);
    }

    // Nothing was delivered by the refused requests: the first accepted one is what arrives.
    auto failure = get(
        "/callback?state=the-state&error=%3Cscript%3Ealert(1)%3C%2Fscript%3E&key=K&tenant_id=T&tenant_name=N");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, 200);
    // Only the page shows the text escaped. The error returned by the wait below holds it decoded
    // but otherwise as sent, so whoever puts it into HTML must escape it. The keys sent along do
    // not turn an error into a success.
    EXPECT_NE(failure->body.find("Authentication failed: &lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos)
        << failure->body;
    EXPECT_EQ(failure->body.find("<script>alert"), std::string::npos);

    auto result = wait_for_callback(*server_, 10s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Authentication failed: <script>alert(1)</script>");
}

TEST_F(AuthServerTest, StoppedServerWithoutCallbackReportsItClosed) {
    stop_auth_server(*server_);
    // The wait ends with an error as soon as the server is stopped, and does not sit out its ten
    // seconds.
    EXPECT_EQ(wait_for_callback(*server_, 10s).error().to_string(), "Authentication failed: Server closed unexpectedly");
    EXPECT_FALSE(get("/callback"));
}

// A listener that shares its port would take callbacks meant for another attempt, at random.
TEST_F(AuthServerTest, APortIsNeverSharedAndTheFirstPortThatBindsIsTaken) {
    const std::uint16_t taken = auth_server_port(*server_);
    const std::uint16_t next = free_port();
    // The fixture's server holds the first port, so the second one has to be tried. Once this
    // server holds that too, the next start finds neither free and fails.
    auto second = start_auth_server(std::vector<std::uint16_t>{taken, next}, {"s2", 0ms});
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(auth_server_port(**second), next);
    EXPECT_EQ(start_auth_server(std::vector<std::uint16_t>{taken, next}, {"s3", 0ms}).error().to_string(),
              "Unable to find available port");

    // Nor beside a listener that offers to share.
    const int sharing = ::socket(AF_INET, SOCK_STREAM, 0);
    // Linux lets sockets share a port when all of them set SO_REUSEPORT. This one does, so the
    // start below would succeed if the server set it as well.
    const int yes = 1;
    ::setsockopt(sharing, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sharing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(sharing, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(sharing, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_FALSE(start_auth_server(std::vector<std::uint16_t>{ntohs(address.sin_port)}, {"s4", 0ms}));
    ::close(sharing);
}

TEST(AuthCallbackTest, ErrorComesFirstThenAllThreeKeysAreNeeded) {
    using Params = std::map<std::string, std::string>;
    struct Case {
        Params params;
        AuthCallbackResult expected;
    };
    // What counts is whether a parameter is present, not what it holds: an empty error is still a
    // failure, and three empty keys are still a success. An error wins over a full set of keys.
    const std::vector<Case> cases = {
        {{{"error", "x"}, {"key", "K"}, {"tenant_id", "T"}, {"tenant_name", "N"}},
         std::unexpected(AuthError::failed("x"))},
        {{{"error", ""}}, std::unexpected(AuthError::failed(""))},
        {{}, std::unexpected(AuthError::failed("Missing required parameters"))},
        {{{"key", "K"}, {"tenant_id", "T"}}, std::unexpected(AuthError::failed("Missing required parameters"))},
        {{{"key", ""}, {"tenant_id", ""}, {"tenant_name", ""}}, AuthCallbackSuccess{"", "", ""}},
    };
    for (const auto& c : cases) {
        auto result = read_auth_callback(c.params);
        // Fatal on a mismatch, because the branches below read the value or the error from both
        // results.
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (result) EXPECT_EQ(*result, *c.expected);
        else EXPECT_EQ(result.error().to_string(), c.expected.error().to_string());
    }
}

TEST(AuthPagesTest, FailureTextIsEscapedAndPagesShareTheirLayout) {
    // The ampersands of the new entities must not be escaped again: "<" becomes "&lt;" and not
    // "&amp;lt;".
    EXPECT_EQ(html_escape(R"(<a href="x">'&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&#x27;&amp;&#x27;&lt;/a&gt;");
    for (const std::string& page : {auth_success_page(), auth_failure_page("x"), auth_request_error_page()}) {
        EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
        EXPECT_NE(page.find("max-width: 300px"), std::string::npos);
    }
    EXPECT_NE(auth_success_page().find("<title>Authentication Successful</title>"), std::string::npos);
    EXPECT_EQ(auth_success_page().find("Closing in 3 seconds..."), std::string::npos);
    EXPECT_NE(auth_failure_page("x").find("Closing in 3 seconds..."), std::string::npos);
    // Each call must give a fresh state, as the state is what ties a callback to one sign-in
    // attempt.
    EXPECT_NE(new_auth_state(), new_auth_state());
    EXPECT_EQ(new_auth_state().size(), 64u);
}

}  // namespace
}  // namespace sessalink
