#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_client.h"
#include "platform/result.h"

namespace sessalink::shell {

using HeaderList = platform::HttpHeaders;

struct FetchRequest {
    std::string url;
    std::string method = "GET";
    HeaderList headers;
    std::optional<std::string> body;
    std::size_t max_body_bytes = 64 * 1024 * 1024;
    // Told of every piece of a successful (2xx) reply's body as it arrives, with the length its
    // headers announce (-1 when none); redirect replies are not reported.
    std::function<void(std::int64_t content_length, std::size_t bytes)> on_body_chunk;
};

struct FetchResponse {
    long status = 0;
    std::string url;  // after redirects
    HeaderList headers;
    std::string body;
};

// The hosts the page may reach: patterns "https://<host>/*". Only https on the default port, no
// user information in the URL.
class FetchScope {
public:
    explicit FetchScope(const std::vector<std::string>& patterns);
    Status check(std::string_view url) const;

private:
    std::vector<std::string> hosts_;
};

// Follows redirects itself (at most ten), checking every hop against the scope before connecting;
// headers that may carry credentials are dropped when a hop leaves the first host.
Result<FetchResponse> fetch(const FetchScope& scope, FetchRequest request);

}  // namespace sessalink::shell
