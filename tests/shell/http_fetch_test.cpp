#include "shell/plugins/http_fetch.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace sessalink::shell {
namespace {

const std::vector<std::string> patterns{"https://api.openai.com/*", "https://api.anthropic.com/*"};

TEST(FetchScopeTest, AllowsOnlyHttpsToTheListedHosts) {
    const FetchScope scope(patterns);
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const Case& c : std::vector<Case>{
             {"https://api.openai.com/v1/chat/completions", true},
             {"https://API.OpenAI.com/anything?x=1", true},
             {"https://api.anthropic.com/v1/messages", true},
             {"http://api.openai.com/v1/chat/completions", false},
             {"https://evil.example/v1/chat/completions", false},
             {"https://api.openai.com.evil.example/", false},
             {"https://user:pw@api.openai.com/", false},
             {"https://api.openai.com:8443/", false},
             {"ftp://api.openai.com/", false},
             {"not a url", false},
         })
        EXPECT_EQ(scope.check(c.url).has_value(), c.allowed) << c.url;
}

// A loopback HTTPS server that stands in for every allowed host (and one foreign host) through the
// test host map; it tells the hosts apart by the Host header.
class FetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dir = SESSALINK_FIXTURES_DIR "/tls";
        server_ = std::make_unique<httplib::SSLServer>((dir + "/server.pem").c_str(), (dir + "/server.key").c_str());
        server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            ++requests_;
            const std::string host = request.get_header_value("Host");
            if (request.path == "/away") return response.set_redirect("https://evil.example/steal");
            if (request.path == "/to-anthropic") return response.set_redirect("https://api.anthropic.com/echo");
            if (request.path == "/same-host") return response.set_redirect("/echo");
            if (request.path == "/silent") released_.wait();
            response.set_content(fmt::format("{} auth={} accept={}", host, request.get_header_value("Authorization"),
                                             request.get_header_value("Accept")),
                                 "text/plain");
        });
        server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            ++requests_;
            response.set_content(fmt::format("{} {}", request.path, request.body), "text/plain");
        });
        const int port = server_->bind_to_any_port("127.0.0.1");
        listener_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::yield();
        const std::string map = fmt::format(
            "api.openai.com=127.0.0.1:{0};api.anthropic.com=127.0.0.1:{0};evil.example=127.0.0.1:{0}", port);
        setenv("SESSALINK_TEST_HOST_MAP", map.c_str(), 1);
        setenv("SESSALINK_TEST_CA_FILE", (dir + "/ca.pem").c_str(), 1);
    }
    void TearDown() override {
        release();
        server_->stop();
        listener_.join();
        unsetenv("SESSALINK_TEST_HOST_MAP");
        unsetenv("SESSALINK_TEST_CA_FILE");
    }

    Result<FetchResponse> get(std::string url) {
        return fetch(FetchScope(patterns),
                     FetchRequest{.url = std::move(url),
                                  .headers = {{"Authorization", "Bearer sk-secret"}, {"Accept", "text/plain"}}});
    }

    // Lets the requests for /silent be answered.
    void release() {
        if (!released_.valid() || released_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            release_.set_value();
    }

    std::unique_ptr<httplib::SSLServer> server_;
    std::thread listener_;
    std::atomic<int> requests_{0};
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

TEST_F(FetchTest, AllowedHostIsReached) {
    auto response = get("https://api.openai.com/echo");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "api.openai.com auth=Bearer sk-secret accept=text/plain");
}

TEST_F(FetchTest, RefusedUrlsNeverConnect) {
    for (const char* url : {"https://evil.example/echo", "http://api.openai.com/echo"}) {
        auto response = get(url);
        ASSERT_FALSE(response) << url;
        EXPECT_EQ(response.error(), fmt::format("Fetch refused: {} is not in the allowed scope", url));
    }
    EXPECT_EQ(requests_, 0);
}

TEST_F(FetchTest, RedirectToAForeignHostIsRefusedBeforeTheHop) {
    auto response = get("https://api.openai.com/away");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "Fetch refused: https://evil.example/steal is not in the allowed scope");
    EXPECT_EQ(requests_, 1);
}

TEST_F(FetchTest, CredentialsStayWithTheFirstHost) {
    auto other = get("https://api.openai.com/to-anthropic");
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->body, "api.anthropic.com auth= accept=text/plain");
    EXPECT_EQ(other->url, "https://api.anthropic.com/echo");

    auto same = get("https://api.openai.com/same-host");
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->body, "api.openai.com auth=Bearer sk-secret accept=text/plain");
}

// The method and the headers go into the request as given: a method that is not a token could end
// the request line and smuggle a second request to the allowed host, and a header name that is not
// one could pass for a framing or Host header.
TEST_F(FetchTest, MethodsThatAreNotTokensAndPageHostHeadersNeverLeave) {
    const auto fetch_with = [](std::string method, HeaderList headers) {
        return fetch(FetchScope(patterns), FetchRequest{.url = "https://api.openai.com/echo",
                                                        .method = std::move(method),
                                                        .headers = std::move(headers)});
    };
    const std::string token_error = "Fetch refused: the method must be an HTTP token";
    const std::string host_error = "Fetch refused: the Host header comes from the URL";
    const std::string name_error = "Fetch refused: a header name must be an HTTP token";
    struct Case {
        std::string method;
        HeaderList headers;
        std::string error;
    };
    const std::vector<Case> cases{
        {"GET /injected HTTP/1.1\r\nX-Injected: yes\r\n\r\nGET", {}, token_error},
        {"GET\n", {}, token_error},
        {"GE T", {}, token_error},
        {"", {}, token_error},
        {std::string("GET\0X", 5), {}, token_error},
        {"G\xc3\x89T", {}, token_error},
        {"GET(", {}, token_error},
        {"GET", {{"Host", "evil.example"}}, host_error},
        {"GET", {{"hOsT", "api.openai.com"}}, host_error},
        {"POST", {{"Content-Length ", "0"}}, name_error},
        {"POST", {{"Content-Length\t", "0"}}, name_error},
        {"POST", {{" Content-Length", "0"}}, name_error},
        {"POST", {{"Transfer-Encoding ", "chunked"}}, name_error},
        {"GET", {{"Host ", "evil.example"}}, name_error},
        {"GET", {{"Accept", "text/plain"}, {"X-A:B", "c"}}, name_error},
        {"GET", {{"X-A\r\nX-B", "c"}}, name_error},
        {"GET", {{"", "c"}}, name_error},
    };
    for (const auto& c : cases) {
        const std::string what = c.method + (c.headers.empty() ? "" : " [" + c.headers.back().first + "]");
        auto response = fetch_with(c.method, c.headers);
        ASSERT_FALSE(response) << what;
        EXPECT_EQ(response.error(), c.error) << what;
    }
    EXPECT_EQ(requests_, 0);

    // Every token character may stand in a method: this one reaches the server, which refuses it.
    auto token = fetch_with("Az09!#$%&'*+-.^_`|~", {});
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->status, 400);
}

// The body's framing and the connection's headers are the client's own: a page-given length of 0
// with a body that is a whole request would reach the server as two requests.
TEST_F(FetchTest, PageFramingAndHopByHopHeadersAreReplacedByTheClientsOwn) {
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: api.openai.com\r\n\r\n";
    const HeaderList cases[] = {
        {{"Content-Length", "0"}},
        {{"content-length", "0"}, {"Content-Type", "text/plain"}},
        {{"Transfer-Encoding", "chunked"}},
        {{"Transfer-Encoding", "identity"}, {"Content-Length", "2"}},
        {{"Connection", "keep-alive, Content-Length"},
         {"Keep-Alive", "timeout=5"},
         {"TE", "trailers"},
         {"Upgrade", "h2c"},
         {"Trailer", "X"},
         {"Proxy-Connection", "keep-alive"},
         {"Expect", "100-continue"}},
    };
    for (const auto& headers : cases) {
        requests_ = 0;
        auto response = fetch(
            FetchScope(patterns),
            FetchRequest{.url = "https://api.openai.com/post", .method = "POST", .headers = headers, .body = smuggled});
        ASSERT_TRUE(response) << headers.front().first << ": " << response.error();
        EXPECT_EQ(response->status, 200) << headers.front().first;
        EXPECT_EQ(response->body, "/post " + smuggled) << headers.front().first;
        // The server has read the whole connection once the next request is answered.
        ASSERT_TRUE(get("https://api.openai.com/echo"));
        EXPECT_EQ(requests_, 2) << headers.front().first;
    }
}

// A host that takes the request and sends no status holds the fetch no longer than the page's
// clients wait for it.
TEST_F(FetchTest, NoStatusWithinTheTimeLimitEndsTheFetch) {
    auto response = fetch(FetchScope(patterns), FetchRequest{.url = "https://api.openai.com/silent",
                                                             .status_timeout = std::chrono::milliseconds(200)});
    release();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "Fetch failed: no answer within 0.2 s");
    auto answered = fetch(FetchScope(patterns), FetchRequest{.url = "https://api.openai.com/silent",
                                                             .status_timeout = std::chrono::milliseconds(200)});
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->status, 200);
}

// Each fetch to a stalled host holds a thread until its time limit: past a bound per host and one in
// all, more are refused at once instead of waiting for a thread, and a place comes back as its
// fetch ends.
TEST(FetchSlotsTest, RefusesPastTheBoundOfAHostAndOfAllHosts) {
    FetchSlots slots({.per_host = 2, .total = 3});
    std::vector<FetchSlots::Slot> held;
    const auto take = [&](std::string_view url) -> std::string {
        auto slot = slots.take(url);
        if (!slot) return slot.error();
        held.push_back(std::move(*slot));
        return "taken";
    };
    EXPECT_EQ(take("https://api.openai.com/v1/models"), "taken");
    EXPECT_EQ(take("https://API.openai.com/v1/chat/completions"), "taken");
    EXPECT_EQ(take("https://api.openai.com/v1/models"),
              "Fetch refused: 2 requests to api.openai.com are still waiting for an answer");
    EXPECT_EQ(take("https://api.anthropic.com/v1/messages"), "taken");
    EXPECT_EQ(take("https://generativelanguage.googleapis.com/v1beta/models"),
              "Fetch refused: 3 requests are still waiting for an answer");
    held.erase(held.begin());
    EXPECT_EQ(take("https://generativelanguage.googleapis.com/v1beta/models"), "taken");
    EXPECT_EQ(take("https://api.openai.com/v1/models"), "Fetch refused: 3 requests are still waiting for an answer");
    held.clear();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(take("https://api.openai.com/v1/models"), "taken");
}

// A fetch may end after the plugin host that gave it its place has gone.
TEST(FetchSlotsTest, APlaceOutlivesItsSlots) {
    auto slots = std::make_unique<FetchSlots>();
    auto slot = slots->take("https://api.openai.com/v1/models");
    ASSERT_TRUE(slot) << slot.error();
    slots.reset();
    // The place goes back as the slot goes, at the end of the test.
}

}  // namespace
}  // namespace sessalink::shell
