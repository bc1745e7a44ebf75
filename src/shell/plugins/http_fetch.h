#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
    // The page's clients stop waiting when no status has come within their time limit, 60 s by
    // default; the fetch then ends too and gives its place back. The body may take longer.
    std::chrono::milliseconds status_timeout = std::chrono::seconds(60);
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

// Bounds the fetches under way: a host that accepts and never answers holds each of its fetches
// until the time limit, and each holds a thread (in browser mode a bridge connection too) that
// the page's other calls need. Past a bound a fetch is refused at once instead of queued.
class FetchSlots {
public:
    struct Limits {
        std::size_t per_host = 8;
        // Below the bridge's 32 call threads, with room for the page's statements and scans.
        std::size_t total = 16;
    };

    // Held while one fetch is under way; its place is given back when it goes.
    class Slot {
    public:
        Slot(Slot&&) noexcept = default;
        Slot& operator=(Slot&& other) noexcept;
        ~Slot();

    private:
        friend class FetchSlots;
        struct Counts;
        Slot(std::shared_ptr<Counts> counts, std::string host);
        void give_back() noexcept;
        std::shared_ptr<Counts> counts_;
        std::string host_;
    };

    FetchSlots();
    explicit FetchSlots(Limits limits);

    // A place for one fetch to the URL's host, or "Fetch refused: …" when its host or all hosts
    // have as many fetches under way as they may.
    Result<Slot> take(std::string_view url);

private:
    std::shared_ptr<Slot::Counts> counts_;
};

// Follows redirects itself (at most ten), checking every hop against the scope before connecting;
// headers that may carry credentials are dropped when a hop leaves the first host.
Result<FetchResponse> fetch(const FetchScope& scope, FetchRequest request);

}  // namespace sessalink::shell
