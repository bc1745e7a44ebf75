#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace sessalink::testing {

// The web service's two sign-in routes on a loopback port of this process:
//   GET /auth/desktop?redirect_uri=…  302 to the redirect address with key, tenant_id and
//                                     tenant_name added to its query (its own state kept);
//   GET /auth/session                 the user for "Bearer {key}", else 401 "invalid";
//                                     `session_status`/`session_body` script another answer.
class FakeSignInService {
public:
    FakeSignInService(std::string key, std::string tenant_id, std::string tenant_name);
    ~FakeSignInService();

    std::string url() const;
    void script_session_reply(int status, std::string body);
    // The Authorization headers /auth/session received.
    std::vector<std::string> session_authorizations() const;

private:
    std::string key_, tenant_id_, tenant_name_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    int session_status_ = 0;
    std::string session_body_;
    std::vector<std::string> authorizations_;
};

}  // namespace sessalink::testing
