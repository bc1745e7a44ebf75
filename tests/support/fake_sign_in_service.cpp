/*
 * Serves two sign-in routes from an httplib server on its own thread. One route redirects with the
 * account's fields, the other checks the bearer key. Test threads set a scripted reply and read
 * the recorded headers while handlers run, so both sides take the same mutex.
 */
#include "support/fake_sign_in_service.h"

#include <httplib.h>

namespace sessalink::testing {

FakeSignInService::FakeSignInService(std::string key, std::string tenant_id, std::string tenant_name)
    : key_(std::move(key)), tenant_id_(std::move(tenant_id)), tenant_name_(std::move(tenant_name)),
      server_(std::make_unique<httplib::Server>()) {
    server_->Get("/auth/desktop", [this](const httplib::Request& request, httplib::Response& response) {
        std::string target = request.get_param_value("redirect_uri");
        // A target such as "/cb?state=x" is extended with "&key=…", and a plain "/cb" with
        // "?key=…".
        target += target.find('?') == std::string::npos ? '?' : '&';
        httplib::Params params{{"key", key_}, {"tenant_id", tenant_id_}, {"tenant_name", tenant_name_}};
        target += httplib::detail::params_to_query_str(params);
        response.set_redirect(target, 302);
    });
    server_->Get("/auth/session", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        const std::string authorization = request.get_header_value("Authorization");
        authorizations_.push_back(authorization);
        // A zero status means nothing is scripted. Once set, the scripted reply outranks the key
        // check for each later request, and the header is already recorded by then.
        if (session_status_) {
            response.status = session_status_;
            response.set_content(session_body_, "text/plain");
        } else if (authorization == "Bearer " + key_) {
            response.set_content(R"({"user":{"username":"u","name":"U"}})", "application/json");
        } else {
            response.status = 401;
            response.set_content("invalid", "text/plain");
        }
    });
    // Binding before the thread starts means the port is known when the constructor returns, so
    // url() needs no waiting.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FakeSignInService::~FakeSignInService() {
    // Stopping makes the listening call return. Without it the join would block, and a thread
    // destroyed unjoined ends the process.
    server_->stop();
    thread_.join();
}

std::string FakeSignInService::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeSignInService::script_session_reply(int status, std::string body) {
    std::lock_guard lock(mutex_);
    session_status_ = status;
    session_body_ = std::move(body);
}

std::vector<std::string> FakeSignInService::session_authorizations() const {
    std::lock_guard lock(mutex_);
    return authorizations_;
}

}  // namespace sessalink::testing
