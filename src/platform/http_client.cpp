/*
 * Performs one blocking HTTP exchange per call through libcurl, on a fresh handle. http_send
 * checks the headers, sets the options and starts the transfer, during which libcurl calls back to
 * collect headers and body and to enforce the status time limit; these callbacks share one
 * Transfer. A failure before any status is an error, while a later one still returns the response,
 * with body_error set. Redirects are reported, not followed. The reason phrases and the URL
 * encoder work without a transfer.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace sessalink::platform {
namespace {

// The unsigned char parameter matters: tolower is undefined for negative char values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Control characters would let a value end the header line and start another.
bool is_clean_header_text(std::string_view text) {
    // Tab is the one control character let through. Bytes from 0x80 up pass, so UTF-8 text is
    // accepted.
    return std::ranges::none_of(text, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// Owns a libcurl string list. libcurl keeps only the pointer it is given, so the list must live
// until the transfer is over.
struct SList {
    curl_slist* list = nullptr;
    SList() = default;
    SList(const SList&) = delete;
    SList& operator=(const SList&) = delete;
    ~SList() { curl_slist_free_all(list); }
    // libcurl copies the line, so a temporary will do. The first call turns the null list into a
    // new one.
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// What the callbacks and http_send share during one transfer. The request is borrowed, and the
// clock for the status limit starts when this object is made.
struct Transfer {
    CURL* handle = nullptr;
    const HttpRequest* request = nullptr;
    HttpResponse response;
    bool body_too_large = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool status_seen = false;
    bool status_late = false;
};

// libcurl's progress callback, which it also calls while nothing arrives.
int check_status_time(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(target);
    const auto& limit = transfer->request->status_timeout;
    // Zero lets the transfer go on. The first status line, even an interim one, ends this limit,
    // so a slow body is not cut off by it.
    if (!limit || transfer->status_seen || std::chrono::steady_clock::now() - transfer->started < *limit) return 0;
    // libcurl reports only that a callback aborted; this flag lets http_send name the reason. The
    // non-zero return below is what aborts.
    transfer->status_late = true;
    return 1;
}

std::string late_status(std::chrono::milliseconds limit) {
    // The g format drops needless zeros: 1500 ms reads "1.5 s" and 2000 ms "2 s".
    return fmt::format("no answer within {:g} s", std::chrono::duration<double>(limit).count());
}

size_t write_body(char* data, size_t size, size_t count, void* target) {
    auto* transfer = static_cast<Transfer*>(target);
    const size_t bytes = size * count;
    // Checked before appending, so the body never exceeds the limit: with a limit of 100 and 90
    // bytes held, a piece of 20 is refused and the 90 stay. Returning fewer bytes than were
    // offered makes libcurl stop.
    if (transfer->response.body.size() + bytes > transfer->request->max_body_bytes) {
        transfer->body_too_large = true;
        return 0;
    }
    transfer->response.body.append(data, bytes);
    if (const auto& report = transfer->request->on_body_chunk) {
        long status = 0;
        // Stays -1 when the server announces no length.
        curl_off_t length = -1;
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // The last argument is the size of this piece, not the running total. When libcurl decodes
        // a compressed body, the pieces can add up to more than the announced length.
        report(status, static_cast<std::int64_t>(length), bytes);
    }
    return bytes;
}

size_t write_header(char* data, size_t size, size_t count, void* target) {
    auto* transfer = static_cast<Transfer*>(target);
    auto& headers = transfer->response.headers;
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // Thus only the last reply's headers remain; those of a 103 before a 200 are gone.
        headers.clear();  // an interim response or a new reply
        transfer->status_seen = true;
    }
    // The blank line that ends the headers has no colon and is passed over.
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
        // "Content-Type: text/html" is stored as "content-type" and "text/html". Lower case lets
        // callers look names up without regard to case, and a repeated header adds one entry each
        // time.
        headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
}

// A variable of the environment in lower case, or else in upper case; empty ones count as unset.
const char* environment_variable(std::string_view lower_name) {
    // A copy, since getenv needs a terminated string and the name may be turned to upper case
    // below.
    std::string name(lower_name);
    if (const char* value = std::getenv(name.c_str()); value && *value) return value;
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (const char* value = std::getenv(name.c_str()); value && *value) return value;
    return nullptr;
}

// Set here rather than left to libcurl, which reads the proxy of http:// addresses from the
// lower-case variable alone.
void use_environment_proxy(CURL* handle, std::string_view url) {
    const auto end = url.find("://");
    // An address without a scheme counts as http, so it looks for http_proxy.
    const std::string scheme = end == std::string_view::npos ? "http" : lower(url.substr(0, end));
    const char* proxy = environment_variable(scheme + "_proxy");
    // The general variable is only a fallback for the one that belongs to the scheme.
    if (!proxy) proxy = environment_variable("all_proxy");
    // None found: an empty proxy keeps libcurl from reading the variables its own way.
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy ? proxy : "");
    // Hosts named in this variable are reached without the proxy chosen above.
    if (const char* skipped = environment_variable("no_proxy")) curl_easy_setopt(handle, CURLOPT_NOPROXY, skipped);
}

std::string describe(CURLcode code, const char* detail) {
    // The buffer's message is more specific, but libcurl does not fill it for every failure.
    return detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
}

}  // namespace

Result<HttpResponse> http_send(const HttpRequest& request) {
    for (const auto& [name, value] : request.headers) {
        // A colon inside the name would move the point where the receiver splits name from value.
        if (name.empty() || !is_clean_header_text(name) || name.find(':') != std::string::npos)
            return fail("invalid HTTP header name");
        if (!is_clean_header_text(value)) return fail(fmt::format("invalid HTTP header value for {}", name));
    }
    // A static local is initialised once, even with several threads arriving together. Its result
    // is kept, so a failure is reported by later calls too.
    static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global_init != CURLE_OK) return fail(curl_easy_strerror(global_init));
    // Frees the handle on every return path below.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("cannot create an HTTP request");
    CURL* h = curl.get();
    // Pointers to locals are enough here, because the callbacks run only inside curl_easy_perform.
    Transfer transfer{.handle = h, .request = &request};
    char error_detail[CURL_ERROR_SIZE] = {};
    SList headers, connect_to;
    for (const auto& [name, value] : request.headers) headers.add(fmt::format("{}: {}", name, value));
    // libcurl adds "Expect: 100-continue" to large bodies; a plain server never answers it.
    headers.add("Expect:");
    for (const auto& entry : request.connect_to) connect_to.add(entry);

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    use_environment_proxy(h, request.url);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_detail);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.protocols.empty() ? "http,https" : request.protocols.c_str());
    // A 3xx reply goes back to the caller, with its target read after the transfer.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // CUSTOMREQUEST changes only the method word; without this libcurl would wait for a body that
    // a HEAD reply does not bring.
    if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (request.body) {
        // libcurl does not copy the body, so the request must stay unchanged until the transfer
        // ends. The explicit size below lets it contain zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    if (connect_to.list) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.list);
    if (request.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
    // For libcurl, zero here means its default connect limit, while a zero total limit means none.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    // Keeps libcurl from using signals for time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // libcurl then decodes the body before write_body sees it, so max_body_bytes limits the
    // decoded size.
    if (request.accept_encoding) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, write_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    if (request.status_timeout) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_status_time);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        // Progress calls are off by default, and the status limit depends on them.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode code = curl_easy_perform(h);
    HttpResponse& response = transfer.response;
    // Read even after a failure: zero means that no reply had begun, which decides between an
    // error and a partial response.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    if (code != CURLE_OK) {
        // Tested first, since libcurl's own text would only mention the aborting callback.
        if (transfer.status_late) return fail(late_status(*request.status_timeout));
        if (response.status == 0) return fail(describe(code, error_detail));
        // Status, headers and the bytes received so far are kept, so a 200 cut off halfway is
        // still a successful Result; callers must look at body_error.
        response.body_error = transfer.body_too_large ? std::string("reply body too large")
                                                      : describe(code, error_detail);
    }
    // Taken from the table below, not from the server's status line, so the text is the same for
    // each server and for HTTP/2, which sends none.
    response.reason = std::string(standard_reason_phrase(response.status));
    // libcurl resolves a relative Location such as "/next" against the request's address. The text
    // belongs to the handle and is copied before that goes. A 304 without a Location leaves
    // redirect_url alone.
    if (char* location = nullptr;
        response.status / 100 == 3 && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        response.redirect_url = location;
    return response;
}

// The views refer to string literals, so they stay valid for the whole run.
std::string_view standard_reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        // Also reached by codes in a known class that are not listed, such as 299.
        default: return "<unknown status code>";
    }
}

// Encodes byte by byte, so a two-byte UTF-8 character becomes two escapes: C3 A9 gives "%C3%A9". A
// slash is escaped too, so pass a single component, not a whole address.
std::string url_encode_component(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char byte : text) {
        // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7f as
        // well.
        const auto c = static_cast<unsigned char>(byte);
        // Explicit ranges, because isalnum depends on the locale.
        const bool unreserved = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            // A space (0x20) becomes "%20", not a plus sign.
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0f]);
        }
    }
    return out;
}

}  // namespace sessalink::platform
