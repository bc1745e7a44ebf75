#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sessalink::testing {

// The loopback fake of the web service (tests/fakes/web_service.py) in its own process, for one
// test. It records every request and answers from scripts the test sets (see the script's notes).
class FakeWebService {
public:
    FakeWebService();
    ~FakeWebService();
    FakeWebService(const FakeWebService&) = delete;
    FakeWebService& operator=(const FakeWebService&) = delete;

    // "http://127.0.0.1:<port>"
    const std::string& url() const { return url_; }

    // The next requests to `path` get these replies in order, e.g.
    // {{"status", 503}, {"body", "busy"}}, {{"action", "drop"}}, {{"action", "silence"}}.
    void script(std::string_view path, const std::vector<nlohmann::json>& replies);
    // The hash check answers that the service already holds this hash.
    void add_known_hash(std::string_view hash);
    // The account /auth/desktop hands out and /auth/session accepts as "Bearer {key}" (its user
    // is "u", named "U"); until it is set, sign-in is refused.
    void sign_in_as(std::string_view key, std::string_view tenant_id, std::string_view tenant_name);
    // Answers every request held in silence.
    void release();
    // Recorded requests, oldest first; only those to `path` when one is given.
    std::vector<nlohmann::json> requests(std::string_view path = {}) const;

private:
    nlohmann::json control(std::string_view method, std::string_view path, const nlohmann::json& body) const;

    int pid_ = -1;
    int stdin_fd_ = -1;
    std::string url_;
};

}  // namespace sessalink::testing
