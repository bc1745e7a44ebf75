/*
 * Runs the desktop sign-in against a fake web service and a scripted browser, partly through the
 * command router and partly by calling the flow directly. A sign-in listens on a loopback port,
 * opens a page address that carries its callback, and waits for that callback, a newer attempt, a
 * stop request or a timeout. The tests then compare the saved config file with the account the
 * upload queue holds. Tests on the default ports first take a machine-wide lock, while the others
 * pick a free port and need no lock.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cstdlib>
#include <future>

#include <fmt/format.h>

#include "app/setup.h"
#include "commands/router_call.h"
#include "commands/sign_in.h"
#include "settings/sessalink_config.h"
#include "support/fake_web_service.h"
#include "support/scripted_opener.h"
#include "support/temp_home.h"
#include "support/test_app_state.h"
#include "support/text_files.h"

namespace sessalink::commands {
namespace {

using nlohmann::json;

// Holds a loopback port as another program would.
// The tests that sign in on the default ports take turns, also when run as processes side by side.
class DefaultPortsTurn {
public:
    DefaultPortsTurn()
        : fd_(::open("/tmp/sessalink-tests-default-auth-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        // Blocks until the current holder lets go. The lock belongs to the opened file rather than
        // to the process, so two holders exclude each other within one process as well.
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    DefaultPortsTurn(const DefaultPortsTurn&) = delete;
    DefaultPortsTurn& operator=(const DefaultPortsTurn&) = delete;
    ~DefaultPortsTurn() {
        // Closing the descriptor gives up the lock. O_CLOEXEC matters here: a browser script that
        // inherited the descriptor would keep the lock after this close.
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_;
};

// Occupies a loopback port from construction to destruction. A failed bind doesn't throw; it shows
// in held(), so the same class serves to test whether a port is taken.
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0;
        // With port 0 the kernel picks the number during bind, so the real one has to be read back
        // from the socket.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~PortHolder() { ::close(fd_); }
    bool held() const { return held_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    bool held_ = false;
    std::uint16_t port_ = 0;
};

// The temporary holder closes its socket before the caller gets the number, which leaves the port
// free for the sign-in server to bind.
std::uint16_t free_port() { return PortHolder(0).port(); }

// A browser that follows the sign-in page's redirect to the callback and keeps what it saw.
constexpr const char* following_browser =
    "printf '%s' \"$1\" > \"$OUT/url.tmp\" && mv \"$OUT/url.tmp\" \"$OUT/url\"\n"
    "curl --noproxy '*' -s -L -o \"$OUT/page.tmp\" \"$1\"; mv \"$OUT/page.tmp\" \"$OUT/page.html\"";

class SignInTest : public ::testing::Test {
protected:
    // These three values come back in the saved account as its API key, tenant id and tenant name.
    void SetUp() override { service_.sign_in_as("K", "T", "N"); }

    void script_session_reply(int status, std::string body) {
        service_.script("/auth/session", {{{"status", status}, {"body", std::move(body)}}});
    }
    // The Authorization headers /auth/session received.
    std::vector<std::string> session_authorizations() const {
        std::vector<std::string> authorizations;
        // A request without the header adds an empty string, so the length of the list still
        // equals the number of requests.
        for (const auto& request : service_.requests("/auth/session"))
            authorizations.push_back(request["headers"].value("authorization", ""));
        return authorizations;
    }

    AppStatePtr state_ = testing::test_app_state();
    TempHome home_;
    testing::FakeWebService service_;
};

TEST_F(SignInTest, SignInThroughTheRouterSavesTheAccountAndHandsItToTheQueue) {
    const DefaultPortsTurn turn;
    // Each probe is closed again before the next iteration, so the check itself leaves the ports
    // free.
    for (std::uint16_t port : default_auth_ports)
        if (!PortHolder(port).held()) GTEST_SKIP() << "port " << port << " is taken by another program";
    // With 8765 and 8766 occupied the server has to move on to 8767, the port expected in the
    // redirect address below.
    PortHolder first(8765), second(8766);
    testing::ScriptedOpener browser(following_browser);
    testing::RouterCaller call(state_);

    auto signed_in = call("login_command", {{"serverUrl", service_.url()}});
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_EQ(*signed_in, nullptr);

    // The script writes under a temporary name and then renames, so a file that exists is already
    // complete.
    const std::string url = browser.wait_for("url");
    // The comparison stops at the state value because that differs from one attempt to the next.
    EXPECT_TRUE(url.starts_with(service_.url() + "/auth/desktop?redirect_uri=http%3A%2F%2Flocalhost%3A8767%2Fcallback%3Fstate%3D"))
        << url;
    const SessalinkConfig expected{"K", service_.url(), "u", "U", std::nullopt, "T", "N"};
    EXPECT_EQ(load_config().value(), expected);
    EXPECT_EQ(state_->upload_queue->config_snapshot(), expected);
    EXPECT_NE(browser.wait_for("page.html").find("Authentication successful! Closing..."), std::string::npos);
    EXPECT_EQ(session_authorizations(), std::vector<std::string>{"Bearer K"});

    // The first two holders are still alive, so 8765 to 8770 are now all taken and the attempt has
    // no port to fall back on.
    PortHolder third(8767), fourth(8768), fifth(8769), sixth(8770);
    EXPECT_EQ(call("login_command", {{"serverUrl", service_.url()}}).error(),
              "Failed to start authentication server: Unable to find available port");

    // The second round shows that logging out without an account succeeds too.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(call("logout_command").value(), nullptr);
    EXPECT_EQ(read_text_file(home_.data_dir() / "config.json"),
              "{\n  \"apiKey\": null,\n  \"serverUrl\": null,\n  \"username\": null,\n  \"name\": null,\n"
              "  \"avatarUrl\": null,\n  \"tenantId\": null,\n  \"tenantName\": null\n}");
    // After a logout the queue holds an empty account, which is different from the nullopt of a
    // queue that was given none.
    EXPECT_EQ(state_->upload_queue->config_snapshot(), SessalinkConfig{});
}

// A browser that keeps the sign-in address under the callback's port and does nothing else.
constexpr const char* idle_browser =
    "port=$(printf '%s' \"$1\" | sed 's/.*localhost%3A\\([0-9]*\\).*/\\1/')\n"
    "printf '%s' \"$1\" > \"$OUT/url.tmp.$$\" && mv \"$OUT/url.tmp.$$\" \"$OUT/url-$port\"";

// A double click on "Sign in": the second attempt ends the first, and only its own callback counts.
TEST_F(SignInTest, ANewSignInEndsThePendingOneAndTheCallbackReachesTheNewOne) {
    const DefaultPortsTurn turn;
    for (std::uint16_t port : default_auth_ports)
        if (!PortHolder(port).held()) GTEST_SKIP() << "port " << port << " is taken by another program";
    testing::ScriptedOpener browser(idle_browser);
    testing::RouterCaller call(state_);  // two workers
    // The command returns only when its sign-in ends, so it runs on a thread of its own while the
    // test plays the browser.
    const auto sign_in = [&] {
        return std::async(std::launch::async, [&] { return call("login_command", {{"serverUrl", service_.url()}}); });
    };
    const auto callback_of = [](const std::string& url) {
        return httplib::detail::decode_url(url.substr(url.find("redirect_uri=") + 13), false);
    };
    const auto status_of = [](const std::string& callback) {
        httplib::Client client("127.0.0.1", 8765);
        auto reply = client.Get(callback.substr(callback.find("/callback")), {{"Host", "localhost:8765"}});
        return reply ? reply->status : -1;
    };

    auto first = sign_in();
    const std::string first_callback = callback_of(browser.wait_for("url-8765"));
    // Both attempts use port 8765 and therefore the same file name. Without this removal the later
    // wait would return the first attempt's address.
    std::filesystem::remove(browser.out() / "url-8765");
    auto second = sign_in();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(first.get().error(), "Authentication failed: Another sign-in was started");
    // The port is free again once the first attempt ended: the second listens on it alone.
    const std::string second_callback = callback_of(browser.wait_for("url-8765"));
    ASSERT_NE(second_callback, first_callback);

    // Commands still answer while a sign-in waits.
    auto other = std::async(std::launch::async, [&] { return call("load_config_command"); });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);

    // The stale callback has to come first: it must be turned away without ending the second
    // attempt, which the next line then finishes. Appending with "&" works because the address
    // already has a query.
    EXPECT_EQ(status_of(first_callback + "&error=stale"), 400);
    EXPECT_EQ(status_of(second_callback + "&error=denied"), 200);
    EXPECT_EQ(second.get().error(), "Authentication failed: denied");
}

// On a port of its own: the tests that need the default ports may run beside it.
TEST_F(SignInTest, AStopRequestEndsAPendingSignInAndAStoppedApplicationRefusesNewOnes) {
    testing::ScriptedOpener browser(idle_browser);
    const std::uint16_t port = free_port();
    std::stop_source stop;
    auto sign_in = std::async(std::launch::async, [&] {
        // The 30 second timeout is longer than the 5 second wait below, so an end within that wait
        // comes from the stop request.
        const SignInOptions options{{port}, std::chrono::seconds(30), std::chrono::milliseconds(0)};
        return run_auth_login_flow(service_.url(), *state_, options, stop.get_token());
    });
    // Once the browser was opened the sign-in is pending, so the stop hits a waiting attempt and
    // not one still starting.
    browser.wait_for(fmt::format("url-{}", port));
    stop.request_stop();
    ASSERT_EQ(sign_in.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(sign_in.get().error(), "Authentication failed: Server closed unexpectedly");

    stop_background_work(*state_);
    testing::RouterCaller call(state_);
    EXPECT_EQ(call("login_command", {{"serverUrl", service_.url()}}).error(),
              "Authentication error: the application is stopping");
}

TEST_F(SignInTest, FailedAttemptsLeaveTheSavedAccountAlone) {
    ASSERT_TRUE(save_config({"old-key", "https://old", "me", std::nullopt, std::nullopt, "t0", "n0"}));
    const std::string before = read_text_file(home_.data_dir() / "config.json");
    // All three attempts share this one port, so each also depends on the one before having
    // released it.
    const SignInOptions options{{free_port()}, std::chrono::seconds(30), std::chrono::milliseconds(0)};

    {
        testing::ScriptedOpener browser(following_browser);
        script_session_reply(401, "invalid");
        EXPECT_EQ(run_auth_login_flow(service_.url(), *state_, options).error(),
                  "Failed to verify credentials: Session verification failed with status: 401 Unauthorized - invalid");
    }
    {
        testing::ScriptedOpener browser(following_browser);
        script_session_reply(200, R"({"user":{"name":"no username"}})");
        // Column 30 is the brace that closes the user object: 8 characters for the outer key, 8
        // for the inner key and 13 for the quoted name make 29.
        EXPECT_EQ(run_auth_login_flow(service_.url(), *state_, options).error(),
                  "Failed to verify credentials: missing field `username` at line 1 column 30");
    }
    {
        // The shell command "true" ignores the address, so no callback arrives and the 20 ms limit
        // runs out. The message names 5 minutes whatever limit was passed.
        testing::ScriptedOpener browser("true");
        const SignInOptions impatient{options.ports, std::chrono::milliseconds(20), options.delivery_delay};
        EXPECT_EQ(run_auth_login_flow(service_.url(), *state_, impatient).error(),
                  "Authentication timed out after 5 minutes. Please try again.");
    }
    EXPECT_EQ(read_text_file(home_.data_dir() / "config.json"), before);
    EXPECT_EQ(state_->upload_queue->config_snapshot(), std::nullopt);
}

TEST(SignInAddressTest, PercentEncodingKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(percent_encode("http://localhost:8765/callback"), "http%3A%2F%2Flocalhost%3A8765%2Fcallback");
    // A space becomes %20 and not "+", a literal plus becomes %2B, and é is encoded as its two
    // UTF-8 bytes.
    EXPECT_EQ(percent_encode("a-b.c_d~e f+é"), "a-b.c_d~e%20f%2B%C3%A9");
}

}  // namespace
}  // namespace sessalink::commands
