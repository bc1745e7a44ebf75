#include "shell/browser_bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>

#include <fmt/format.h>

#include "app/runtime.h"

namespace sessalink::shell {
namespace {

using nlohmann::json;

const std::string token = "0123456789abcdef0123456789abcdef";

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded = load_embedded_manifest();
        ASSERT_TRUE(loaded);
        manifest_ = *loaded;
        ipc_ = std::make_unique<Ipc>(manifest_, router_, app_);
        bridge_ = std::make_unique<BrowserBridge>(*ipc_, BridgeOptions{.port = 0, .token = token});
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

    httplib::Headers auth() const { return {{"Authorization", "Bearer " + token}}; }

    httplib::Result post_ipc(const json& body, httplib::Headers headers) {
        httplib::Client client("127.0.0.1", port_);
        return client.Post("/ipc", headers, body.dump(), "application/json");
    }

    Manifest manifest_;
    commands::CommandRouter router_{runtime().get_executor(), commands::command_table()};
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
    EXPECT_EQ(json::parse(response->body)["error"],
              "invalid args `provider` for command `get_provider_logs`: command get_provider_logs missing required key provider");
}

TEST_F(BridgeTest, RefusesCallsWithoutTheTokenOrFromAnotherSite) {
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases{
        {"no token", {}, 401},
        {"wrong token", {{"Authorization", "Bearer " + std::string(token.size(), 'x')}}, 401},
        {"token prefix", {{"Authorization", "Bearer " + token.substr(0, 31)}}, 401},
        {"foreign origin", {{"Authorization", "Bearer " + token}, {"Origin", "http://evil.example"}}, 403},
        {"origin on another port", {{"Authorization", "Bearer " + token}, {"Origin", "http://127.0.0.1:1"}}, 403},
        {"foreign host", {{"Authorization", "Bearer " + token}, {"Host", "evil.example"}}, 403},
        {"own origin", {{"Authorization", "Bearer " + token}, {"Origin", fmt::format("http://localhost:{}", port_)}}, 200},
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

TEST_F(BridgeTest, EventStreamDeliversEmittedEventsWithTheirMembersInOrder) {
    httplib::Client client("127.0.0.1", port_);
    EXPECT_EQ(client.Get("/events")->status, 401);

    std::promise<std::string> first;
    std::thread reader([&] {
        bool done = false;
        std::string received;
        client.Get(fmt::format("/events?token={}", token), [&](const char* data, size_t length) {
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
        app_->emit("rescan-progress", nlohmann::ordered_json{{"provider", "codex"}, {"phase", "scanning"}, {"current", 1}});
    reader.join();
    EXPECT_EQ(answer.get(),
              "data: {\"event\":\"rescan-progress\",\"payload\":{\"provider\":\"codex\",\"phase\":\"scanning\","
              "\"current\":1}}\n\n");
}

}  // namespace
}  // namespace sessalink::shell
