/*
 * Performs HTTPS requests to a fixed list of hosts and counts how many are under way. `fetch` vets
 * the method and header names, then loops: scope check, one request through the platform client,
 * and a redirect followed here so that the next address meets the scope check too. `perform` hands
 * the redirect address to `fetch` as an extra response header, which is taken out of the final
 * response. `fetch` takes no place in `FetchSlots` itself, so the bounds hold only for callers
 * that take a slot first and keep it until the fetch ends.
 */
#include "shell/plugins/http_fetch.h"
#include "shell/test_variables.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/http_client.h"

namespace sessalink::shell {
namespace {

// Hops count from 0 to 10, so there are at most eleven requests: the first and ten redirects.
constexpr int max_redirects = 10;

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned parameter matters: std::tolower is undefined for negative values, which a plain
    // char can hold.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

struct UrlParts {
    std::string scheme, host;
    bool has_port = false, has_user = false;
};

Result<UrlParts> parse_url(std::string_view url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return fail(fmt::format("invalid URL: {}", url));
    // A part the URL lacks makes curl_url_get fail and becomes nullopt; otherwise curl allocates
    // the text, which must go back through curl_free.
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK) return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    };
    UrlParts parts;
    parts.scheme = lower(part(CURLUPART_SCHEME).value_or(""));
    parts.host = lower(part(CURLUPART_HOST).value_or(""));
    parts.has_port = part(CURLUPART_PORT).has_value();
    parts.has_user = part(CURLUPART_USER).has_value() || part(CURLUPART_PASSWORD).has_value();
    return parts;
}

std::string refused(std::string_view url) { return fmt::format("Fetch refused: {} is not in the allowed scope", url); }

// The method goes into the request line as it stands: anything but a token could end that line and
// start another request.
bool is_http_token(std::string_view text) {
    constexpr std::string_view symbols = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::ranges::all_of(text, [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               symbols.find(c) != std::string_view::npos;
    });
}

// The host a request reaches is the one its URL names, the one the scope checked. A header name
// that is not a token ("Content-Length ") would slip past the checks of names below and reach a
// server that reads it as the name it resembles.
Status check_request_line(const FetchRequest& request) {
    if (!is_http_token(request.method)) return fail("Fetch refused: the method must be an HTTP token");
    for (const auto& [name, value] : request.headers) {
        if (!is_http_token(name)) return fail("Fetch refused: a header name must be an HTTP token");
        if (lower(name) == "host") return fail("Fetch refused: the Host header comes from the URL");
    }
    return {};
}

// How the body is framed and how the connection is kept are for the client to say: a page's
// length or encoding that differs from the body it sends would have the server read the body's
// rest as another request.
bool is_framing_or_hop_by_hop(std::string_view name) {
    const std::string key = lower(name);
    return key == "content-length" || key == "transfer-encoding" || key == "connection" || key == "keep-alive" ||
           key == "te" || key == "trailer" || key == "upgrade" || key == "proxy-connection" || key == "expect";
}

// The headers that may follow a redirect to another host. It is a list of what may pass, so an
// unfamiliar header, which might carry a credential, is dropped.
bool is_safe_header(std::string_view name) {
    const std::string key = lower(name);
    return key == "accept" || key == "accept-language" || key == "content-type" || key == "user-agent";
}

// Test runs point an allowed host at a loopback server: "host=127.0.0.1:port;…".
std::vector<std::string> test_connect_to() {
    std::vector<std::string> out;
    const char* map = test_variable("SESSALINK_TEST_HOST_MAP");
    std::string_view rest = map ? map : "";
    while (!rest.empty()) {
        auto end = rest.find(';');
        std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        out.push_back(fmt::format("{}:443:{}", entry.substr(0, eq), entry.substr(eq + 1)));
    }
    return out;
}

// One request without following redirects.
Result<FetchResponse> perform(const FetchRequest& request) {
    platform::HttpRequest http{
        .method = request.method,
        .url = request.url,
        .headers = request.headers,
        .body = request.body,
        .total_timeout = std::chrono::minutes(10),
        .status_timeout = request.status_timeout,
        .protocols = "https",
        .connect_to = test_connect_to(),
        .accept_encoding = true,
        .max_body_bytes = request.max_body_bytes,
    };
    // The callback is captured by reference, which holds because `request` outlives `http`. Status
    // 206 passes the test below (206 / 100 is 2), 302 does not.
    if (request.on_body_chunk)
        http.on_body_chunk = [&report = request.on_body_chunk](long status, std::int64_t length, std::size_t bytes) {
            if (status / 100 == 2) report(length, bytes);
        };
    if (const char* ca = test_variable("SESSALINK_TEST_CA_FILE")) http.ca_file = ca;
    auto reply = platform::http_send(http);
    if (!reply) return fail(fmt::format("Fetch failed: {}", reply.error()));
    // The headers may have arrived and the body still have failed; a partial body is reported as a
    // failure, not returned.
    if (reply->body_error) return fail(fmt::format("Fetch failed: {}", *reply->body_error));
    FetchResponse response{reply->status, request.url, std::move(reply->headers), std::move(reply->body)};
    if (reply->redirect_url) response.headers.emplace_back("x-redirect-target", *reply->redirect_url);
    return response;
}

// Gives the next address, or nullopt when the response is final. A 3xx reply without a target,
// such as 304, is final as well.
std::optional<std::string> redirect_target(const FetchResponse& response) {
    if (response.status / 100 != 3) return std::nullopt;
    for (const auto& [name, value] : response.headers)
        if (name == "x-redirect-target") return value;
    return std::nullopt;
}

}  // namespace

FetchScope::FetchScope(const std::vector<std::string>& patterns) {
    for (const auto& pattern : patterns) {
        std::string_view text = pattern;
        if (!text.starts_with("https://") || !text.ends_with("/*")) continue;
        text.remove_prefix(8);
        text.remove_suffix(2);
        hosts_.push_back(lower(text));
    }
}

// The host must equal a listed one exactly; subdomains do not match. A spelled-out port is refused
// even when it is 443.
Status FetchScope::check(std::string_view url) const {
    auto parts = parse_url(url);
    if (!parts || parts->scheme != "https" || parts->has_port || parts->has_user ||
        std::ranges::find(hosts_, parts->host) == hosts_.end())
        return fail(refused(url));
    return {};
}

// Shared by a FetchSlots and the slots it hands out. Under the mutex, `total` is the sum of the
// counts in `by_host`, and a host without fetches has no entry.
struct FetchSlots::Slot::Counts {
    Limits limits;
    std::mutex mutex;
    std::map<std::string, std::size_t, std::less<>> by_host;
    std::size_t total = 0;
};

FetchSlots::Slot::Slot(std::shared_ptr<Counts> counts, std::string host)
    : counts_(std::move(counts)), host_(std::move(host)) {}

FetchSlots::Slot& FetchSlots::Slot::operator=(Slot&& other) noexcept {
    if (this == &other) return *this;
    // The place held so far must be returned before its counts are overwritten, or it would stay
    // taken for good.
    give_back();
    counts_ = std::move(other.counts_);
    host_ = std::move(other.host_);
    return *this;
}

FetchSlots::Slot::~Slot() { give_back(); }

// Moving `counts_` out leaves it null, so a place is returned once: a second call, or the
// destructor of a slot that was moved from, ends at the null test.
void FetchSlots::Slot::give_back() noexcept {
    // Declared before the lock, so the lock is released before these counts may be freed: a fetch
    // may end after the plugin host has dropped its own share.
    const std::shared_ptr<Counts> counts = std::move(counts_);
    if (!counts) return;
    std::lock_guard lock(counts->mutex);
    --counts->total;
    if (auto found = counts->by_host.find(host_); found != counts->by_host.end() && --found->second == 0)
        counts->by_host.erase(found);
}

FetchSlots::FetchSlots() : FetchSlots(Limits{}) {}

FetchSlots::FetchSlots(Limits limits) : counts_(std::make_shared<Slot::Counts>()) { counts_->limits = limits; }

// Both bounds are tested before either count changes, so a refusal leaves nothing to undo. With
// the default limits the ninth fetch to one host is refused while eight are held, and two hosts
// with eight each use up the total of 16. A URL that does not parse is counted under the empty
// host name.
Result<FetchSlots::Slot> FetchSlots::take(std::string_view url) {
    const auto parts = parse_url(url);
    std::string host = parts ? parts->host : std::string();
    std::lock_guard lock(counts_->mutex);
    const Limits& limits = counts_->limits;
    auto found = counts_->by_host.find(host);
    if (found != counts_->by_host.end() && found->second >= limits.per_host)
        return fail(fmt::format("Fetch refused: {} requests to {} are still waiting for an answer", found->second, host));
    if (counts_->total >= limits.total)
        return fail(fmt::format("Fetch refused: {} requests are still waiting for an answer", counts_->total));
    ++counts_->by_host[host];
    ++counts_->total;
    // The slot takes its own share of the counts, so it can outlive this object.
    return Slot(counts_, std::move(host));
}

Result<FetchResponse> fetch(const FetchScope& scope, FetchRequest request) {
    if (auto checked = check_request_line(request); !checked) return fail(checked.error());
    // These headers are dropped silently, whereas a malformed name or a Host header has already
    // failed the whole fetch.
    std::erase_if(request.headers, [](const auto& header) { return is_framing_or_hop_by_hop(header.first); });
    // Stays the host of the original URL through all hops; later hosts are compared with it, not
    // with the hop before.
    const auto first_host = parse_url(request.url);
    for (int hop = 0; hop <= max_redirects; ++hop) {
        if (auto allowed = scope.check(request.url); !allowed) return fail(allowed.error());
        auto response = perform(request);
        if (!response) return response;
        auto target = redirect_target(*response);
        if (!target) {
            std::erase_if(response->headers, [](const auto& header) { return header.first == "x-redirect-target"; });
            return response;
        }
        // A 303 turns any method into GET, a 301 or 302 only POST, and the body goes with it.
        // Other redirects, such as 307 and 308, repeat the method and body unchanged.
        if (response->status == 303 ||
            ((response->status == 301 || response->status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body.reset();
        }
        request.url = *target;
        auto next_host = parse_url(request.url);
        // The removal is lasting: on a path from host A to B and back to A, the last request still
        // goes without the dropped headers. A URL that fails to parse counts as another host.
        if (!first_host || !next_host || next_host->host != first_host->host)
            std::erase_if(request.headers, [](const auto& header) { return !is_safe_header(header.first); });
    }
    return fail("Fetch failed: too many redirects");
}

}  // namespace sessalink::shell
