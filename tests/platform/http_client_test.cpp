/*
 * Drives http_send against local fake web services whose replies are scripted per path and handed
 * out in order, one per request. The tests cover what a reply contains, how failures come back as
 * errors, which header text is refused and how the proxy variables choose the route. The proxy
 * test changes the environment of the whole process, so it relies on a guard object to restore it.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_web_service.h"

namespace sessalink::platform {
namespace {

using namespace std::chrono_literals;

TEST(HttpClientTest, RepliesCarryStatusStandardPhraseAndBody) {
    sessalink::testing::FakeWebService service;
    service.script("/x", {{{"status", 418}, {"body", "short and stout"}}, {{"status", 299}, {"body", ""}}});
    auto reply = http_send({.method = "POST", .url = service.url() + "/x", .headers = {{"X-Test", "1"}}, .body = "b"});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 418);
    EXPECT_EQ(reply->reason, "I'm a teapot");
    EXPECT_EQ(reply->body, "short and stout");
    // This request gets the second scripted reply. Status 299 has no standard phrase, so the
    // reason falls back to a fixed text.
    EXPECT_EQ(http_send({.url = service.url() + "/x"})->reason, "<unknown status code>");
    const auto recorded = service.requests("/x");
    EXPECT_EQ(recorded.at(0)["headers"]["x-test"], "1");
    EXPECT_EQ(recorded.at(0)["body"], "b");
}

TEST(HttpClientTest, SilenceTimesOutAndADroppedConnectionFails) {
    sessalink::testing::FakeWebService service;
    service.script("/x", {{{"action", "silence"}}, {{"action", "drop"}}});
    // The service accepts the request but never answers, so only the total time limit can end the
    // call. The next request gets the scripted drop.
    auto silent = http_send({.url = service.url() + "/x", .total_timeout = 200ms});
    ASSERT_FALSE(silent);
    EXPECT_NE(silent.error().find("timed out"), std::string::npos) << silent.error();
    EXPECT_FALSE(http_send({.url = service.url() + "/x"}));
    EXPECT_FALSE(http_send({.url = "http://127.0.0.1:1/", .connect_timeout = 500ms}));
}

TEST(HttpClientTest, HeaderTextThatCouldEndTheLineIsRefused) {
    for (const auto& header : std::vector<std::pair<std::string, std::string>>{
             {"Authorization", "Bearer k\r\nX-Injected: 1"}, {"Bad:Name", "v"}, {"", "v"}, {"A", std::string("\0", 1)}})
        EXPECT_FALSE(http_send({.url = "http://127.0.0.1:1/", .headers = {header}})) << header.first;
}

// Sets the proxy variables of one case, every other one unset, and puts them back after.
class ProxyVariables {
public:
    explicit ProxyVariables(const std::vector<std::pair<std::string, std::string>>& values) {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"}) {
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            // All eight names are cleared, even those a case does not use, so settings of the
            // machine running the tests cannot change the route.
            unsetenv(name);
        }
        for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
        set_ = values;
    }
    ~ProxyVariables() {
        // The case's own variables go first and the saved ones are put back after. In the opposite
        // order, a name present in both lists would be restored and then removed.
        for (const auto& [name, value] : set_) unsetenv(name.c_str());
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }
    // A copy would restore the environment a second time when it is destroyed.
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> saved_, set_;
};

TEST(HttpClientTest, ProxyVariablesCountInEitherCase) {
    sessalink::testing::FakeWebService server, proxy;
    struct Case {
        std::vector<std::pair<std::string, std::string>> variables;
        std::string answer;
    };
    // The request goes to a plain http address, so HTTPS_PROXY has no effect. An empty http_proxy
    // counts as unset and the upper-case name is used instead. A NO_PROXY entry for the host, or
    // *, wins over a proxy in either spelling.
    const std::vector<Case> cases{
        {{}, "direct"},
        {{{"http_proxy", proxy.url()}}, "proxy"},
        {{{"HTTP_PROXY", proxy.url()}}, "proxy"},
        {{{"ALL_PROXY", proxy.url()}}, "proxy"},
        {{{"all_proxy", proxy.url()}}, "proxy"},
        {{{"HTTPS_PROXY", proxy.url()}}, "direct"},
        {{{"http_proxy", ""}, {"HTTP_PROXY", proxy.url()}}, "proxy"},
        {{{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}}, "direct"},
        {{{"HTTP_PROXY", proxy.url()}, {"no_proxy", "127.0.0.1"}}, "direct"},
        {{{"ALL_PROXY", proxy.url()}, {"NO_PROXY", "*"}}, "direct"},
    };
    // Both services get one reply per case, since either may have to answer; the body tells which
    // one did.
    server.script("/x", std::vector<nlohmann::json>(cases.size(), {{"body", "direct"}}));
    proxy.script("/x", std::vector<nlohmann::json>(cases.size(), {{"body", "proxy"}}));
    for (const auto& c : cases) {
        std::string what;
        for (const auto& [name, value] : c.variables) what += name + "=" + value + " ";
        // Has to live until the request is done. It is destroyed at the end of each round, so the
        // next case starts from the original environment.
        const ProxyVariables variables(c.variables);
        auto reply = http_send({.url = server.url() + "/x"});
        ASSERT_TRUE(reply) << what << reply.error();
        EXPECT_EQ(reply->body, c.answer) << what;
    }
}

TEST(HttpClientTest, QueryValuesArePercentEncoded) {
    // Encoding works on bytes: the accented letter is two bytes in UTF-8 and becomes %C3%A9. A
    // space becomes %20 and not a plus sign, and ~ _ . - stay as they are.
    EXPECT_EQ(url_encode_component("a b&c=d/é~_.-"), "a%20b%26c%3Dd%2F%C3%A9~_.-");
}

}  // namespace
}  // namespace sessalink::platform
