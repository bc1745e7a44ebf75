#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace sessalink::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request on a fresh libcurl handle (no connection is shared between requests). The proxy
// comes from the environment: <scheme>_proxy, else all_proxy, each in lower or else upper case,
// and no_proxy names the hosts reached directly. Redirects are never followed.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::optional<std::string> body;
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds total_timeout = std::chrono::seconds(60);
    // When set, the reply's status line must arrive within it; the body then has the rest of
    // `total_timeout`. Checked about once a second.
    std::optional<std::chrono::milliseconds> status_timeout;
    // Comma-separated libcurl protocol names; empty allows http and https.
    std::string protocols;
    // "host:port:connect-host:connect-port" entries (libcurl's connect-to).
    std::vector<std::string> connect_to;
    std::optional<std::string> ca_file;
    // Ask for and decode compressed replies.
    bool accept_encoding = false;
    std::size_t max_body_bytes = 64 * 1024 * 1024;
    // Told of every piece of a reply body as it arrives: the reply's status, the length its
    // headers announce (-1 when none) and the size of the piece.
    std::function<void(long status, std::int64_t content_length, std::size_t bytes)> on_body_chunk;
};

struct HttpResponse {
    long status = 0;
    std::string reason;   // the standard phrase of `status`
    HttpHeaders headers;  // of the last response, names in lower case
    std::string body;
    // Set when the status line arrived but the body could not be read completely.
    std::optional<std::string> body_error;
    std::optional<std::string> redirect_url;  // the Location of a 3xx reply, resolved
};

// Fails only when no status line arrived: the text is libcurl's description of the failure
// (a time-out reads "Operation timed out after …", a late status "no answer within {n} s"). Header names or values with control
// characters are refused before anything is sent.
Result<HttpResponse> http_send(const HttpRequest& request);

// "Not Found" for 404; "<unknown status code>" for a code without a standard phrase.
std::string_view standard_reason_phrase(long status);

// Percent-encodes everything but the unreserved characters, for a query value.
std::string url_encode_component(std::string_view text);

}  // namespace sessalink::platform
