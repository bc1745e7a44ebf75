#include "platform/http_client.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(http_send({.url = service.url() + "/x"})->reason, "<unknown status code>");
    const auto recorded = service.requests("/x");
    EXPECT_EQ(recorded.at(0)["headers"]["x-test"], "1");
    EXPECT_EQ(recorded.at(0)["body"], "b");
}

TEST(HttpClientTest, SilenceTimesOutAndADroppedConnectionFails) {
    sessalink::testing::FakeWebService service;
    service.script("/x", {{{"action", "silence"}}, {{"action", "drop"}}});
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

TEST(HttpClientTest, QueryValuesArePercentEncoded) {
    EXPECT_EQ(url_encode_component("a b&c=d/é~_.-"), "a%20b%26c%3Dd%2F%C3%A9~_.-");
}

}  // namespace
}  // namespace sessalink::platform
