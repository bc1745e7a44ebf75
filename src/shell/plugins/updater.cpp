/*
 * Finds, downloads and installs updates of the application. `check` reads the release feed,
 * compares versions and stores a newer release as pending; `download_and_install` works on that
 * stored release, so it fails until a check has found one. The package passes from the fetch
 * through the signature check to the replacement of the executable, and progress events go to the
 * caller's sink on the way. `mutex_` guards the pending release, and an atomic flag admits one
 * installation at a time. Restarting is left to the caller.
 */
#include "shell/plugins/updater.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logs/app_log.h"
#include "platform/base64.h"
#include "shell/plugins/self_update.h"
#include "shell/plugins/update_signature.h"
#include "shell/test_variables.h"

namespace sessalink::shell {
namespace {

constexpr Logger updater_log("sessalink_desktop::updater");

// The download is held in memory as a whole, so this also bounds the memory it takes.
constexpr std::size_t max_package_bytes = 256 * 1024 * 1024;
// Progress is reported in steps of at least this size, so that a large package does not flood
// the page with events.
constexpr std::size_t progress_step_bytes = 64 * 1024;

#if defined(__aarch64__)
constexpr std::string_view build_arch = "aarch64";
#else
constexpr std::string_view build_arch = "x86_64";
#endif
constexpr std::string_view build_target = "linux";

// The pre-release parts are views into the text that was parsed, which must outlive this value.
struct Version {
    std::array<std::uint64_t, 3> core{};
    std::vector<std::string_view> prerelease;
};

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Gives at least one part, even for empty text, and keeps empty parts: "1..2" yields "1", "" and
// "2", which lets the caller refuse it. At the last part `end` is npos and substr cuts the length
// to what is left.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Reads "v1.4.0-beta.2+77" as the core 1, 4, 0 and the pre-release parts "beta" and "2". Exactly
// three numbers are required, so "1.4" is refused.
std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    // Build metadata goes first, so that a dash inside it is not taken for the start of a
    // pre-release.
    text = text.substr(0, text.find('+'));
    Version version;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.prerelease = split(text.substr(dash + 1), '.');
        text = text.substr(0, dash);
        if (std::ranges::any_of(version.prerelease, &std::string_view::empty)) return std::nullopt;
    }
    const auto numbers = split(text, '.');
    if (numbers.size() != 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto number = numbers[i];
        if (!all_digits(number)) return std::nullopt;
        // The digits are checked already, so what can still fail here is a number too large for 64
        // bits.
        if (std::from_chars(number.data(), number.data() + number.size(), version.core[i]).ec != std::errc())
            return std::nullopt;
    }
    return version;
}

// Numeric identifiers rank below alphanumeric ones and compare by value.
int compare_identifier(std::string_view a, std::string_view b) {
    const bool numeric_a = all_digits(a), numeric_b = all_digits(b);
    if (numeric_a != numeric_b) return numeric_a ? -1 : 1;
    // With equal lengths, comparing digits as text gives their numeric order; with different
    // lengths the shorter is taken as smaller, so "9" ranks below "10". Nothing is converted, so
    // long numbers cannot overflow.
    if (numeric_a && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// A release without a pre-release part ranks above its pre-releases.
int compare(const Version& a, const Version& b) {
    if (a.core != b.core) return a.core < b.core ? -1 : 1;
    if (a.prerelease.empty() || b.prerelease.empty())
        return a.prerelease.empty() == b.prerelease.empty() ? 0 : (a.prerelease.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i)
        if (int order = compare_identifier(a.prerelease[i], b.prerelease[i])) return order;
    // All shared parts are equal here, and the longer list wins: 1.0.0-beta ranks below
    // 1.0.0-beta.1.
    if (a.prerelease.size() == b.prerelease.size()) return 0;
    return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string feed_url(const std::string& endpoint) {
    return replace_all(replace_all(endpoint, "{{target}}", build_target), "{{arch}}", build_arch);
}

// Test runs sign packages with a key made at run time.
std::string update_public_key(const Manifest& manifest) {
    const char* test_key = test_variable("SESSALINK_TEST_UPDATE_PUBKEY");
    // A variable that is set but empty counts as unset.
    return test_key && *test_key ? std::string(test_key) : manifest.update_pubkey;
}

// A member that is missing or not a string becomes empty text, so the caller has one case to test.
std::string text_member(const nlohmann::json& feed, const char* name) {
    auto found = feed.find(name);
    return found != feed.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Result<UpdateRelease> read_release(const nlohmann::json& feed) {
    UpdateRelease release{
        .version = text_member(feed, "version"),
        .date = text_member(feed, "pub_date"),
        .notes = text_member(feed, "notes"),
        .url = text_member(feed, "url"),
        .signature = text_member(feed, "signature"),
    };
    // Version, package URL and signature are required; date and notes may stay empty.
    if (release.version.empty()) return fail("Update feed is invalid: no version");
    if (release.url.empty() || release.signature.empty())
        return fail(fmt::format("Update feed is invalid: release {} names no package or signature", release.version));
    return release;
}

// Turns the pieces of the body into the page's Started, Progress and Finished events.
class ProgressReport {
public:
    // Keeps a reference, so the sink must outlive this object.
    explicit ProgressReport(const DownloadProgress& sink) : sink_(sink) {}

    // With pieces of 16 KiB, the first three are only added up and the fourth brings the sum to 64
    // KiB, which goes out as one Progress event.
    void chunk(std::int64_t content_length, std::size_t bytes) {
        start(content_length);
        unreported_ += bytes;
        if (unreported_ >= progress_step_bytes) report();
    }

    // Sends what is left below the step size, so the reported lengths add up to the whole body. If
    // no piece ever arrived, Started is sent first with a null length, so that Finished never
    // stands alone.
    void finished() {
        start(-1);
        report();
        sink_(CommandValue{{"event", "Finished"}});
    }

private:
    void start(std::int64_t content_length) {
        if (started_) return;
        started_ = true;
        const CommandValue length = content_length >= 0 ? CommandValue(content_length) : CommandValue();
        sink_(CommandValue{{"event", "Started"}, {"data", {{"contentLength", length}}}});
    }

    void report() {
        if (unreported_ == 0) return;
        sink_(CommandValue{{"event", "Progress"}, {"data", {{"chunkLength", unreported_}}}});
        unreported_ = 0;
    }

    const DownloadProgress& sink_;
    bool started_ = false;
    std::size_t unreported_ = 0;
};

}  // namespace

// Equal and older versions both give false. An unreadable version on either side is a failure
// rather than "not newer", and the message tells which side it was.
Result<bool> is_newer_version(std::string_view candidate, std::string_view current) {
    const auto newer = parse_version(candidate);
    if (!newer) return fail(fmt::format("Update feed is invalid: {} is not a version", candidate));
    const auto running = parse_version(current);
    if (!running) return fail(fmt::format("The running version {} is not a version", current));
    return compare(*newer, *running) > 0;
}

// The scope comes from the manifest's list of allowed hosts, so the hosts of the feed and of the
// package must both be on it.
Updater::Updater(const Manifest& manifest, std::filesystem::path executable)
    : current_version_(manifest.version),
      endpoints_(manifest.update_endpoints),
      public_key_(update_public_key(manifest)),
      scope_(manifest.http_allow),
      executable_(std::move(executable)) {}

// Returns a copy made under the lock, which the caller can use while another check replaces the
// stored release.
std::optional<UpdateRelease> Updater::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

Result<CommandValue> Updater::check() {
    if (endpoints_.empty()) return fail("No update endpoint is configured");
    // Only the first endpoint is asked; there is no fallback to the others.
    const std::string url = feed_url(endpoints_.front());
    auto reply = fetch(scope_, FetchRequest{.url = url, .headers = {{"Accept", "application/json"}}});
    if (!reply) {
        // No reply at all: most often the machine is offline, which is no fault of the feed.
        auto unreachable = fmt::format("{}: {}", update_feed_unreachable, reply.error());
        updater_log.info(unreachable);
        return fail(std::move(unreachable));
    }
    // Sorts the answer into three outcomes: a newer release, an empty optional for no update, or a
    // failure. Status 204 and a feed whose version is not newer both mean no update.
    auto release = [&]() -> Result<std::optional<UpdateRelease>> {
        if (reply->status == 204) return std::nullopt;
        if (reply->status != 200) return fail(fmt::format("Update feed {} answered HTTP {}", url, reply->status));
        // With exceptions turned off, invalid JSON gives a discarded value, which is not an object
        // and is refused by the next line.
        const auto feed = nlohmann::json::parse(reply->body, nullptr, false);
        if (!feed.is_object()) return fail("Update feed is invalid: not a JSON object");
        auto found = read_release(feed);
        if (!found) return fail(found.error());
        auto newer = is_newer_version(found->version, current_version_);
        if (!newer) return fail(newer.error());
        if (!*newer) return std::nullopt;
        return std::move(*found);
    }();
    // A failed check returns before `pending_` is touched, so a release found earlier can still be
    // installed.
    if (!release) {
        updater_log.error(fmt::format("✗ Update check failed: {}", release.error()));
        return fail(release.error());
    }
    std::lock_guard lock(mutex_);
    // Also clears an earlier release when this check finds no update.
    pending_ = *release;
    if (!pending_) {
        updater_log.info(fmt::format("✓ No update available: {} is the latest version", current_version_));
        return CommandValue();
    }
    updater_log.info(fmt::format("✓ Update {} available (running {})", pending_->version, current_version_));
    return CommandValue{{"currentVersion", current_version_},
                        {"version", pending_->version},
                        {"date", pending_->date},
                        {"body", pending_->notes}};
}

Status Updater::download_and_install(const DownloadProgress& progress) {
    // Works on a copy, so the URL and signature belong to the same release even if a check runs
    // during the download.
    const auto release = pending();
    if (!release) return fail("No update available");
    // The exchange tests and sets in one step, so of two simultaneous calls just one goes on.
    // `Done` is created after it: a refused call must not clear the flag of the installation under
    // way.
    if (installing_.exchange(true)) return fail("An update is already being installed");
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{installing_};

    auto refuse = [&](std::string error) -> Status {
        updater_log.error(fmt::format("✗ Update {} not installed: {}", release->version, error));
        return fail(std::move(error));
    };
    ProgressReport report(progress);
    FetchRequest request{.url = release->url,
                         .max_body_bytes = max_package_bytes,
                         .on_body_chunk = [&](std::int64_t length, std::size_t bytes) { report.chunk(length, bytes); }};
    auto package = fetch(scope_, std::move(request));
    if (!package) return refuse(fmt::format("Failed to download the update: {}", package.error()));
    // The fetch succeeds with any HTTP status it receives, so an error page must be turned away
    // here before it is treated as a package.
    if (package->status != 200) return refuse(fmt::format("Failed to download the update: HTTP {}", package->status));
    // Finished marks the end of the download; the signature check and the installation can still
    // fail after it.
    report.finished();

    // The feed carries the text of the minisign file wrapped once more in Base64.
    auto signature = platform::base64_decode(release->signature);
    if (!signature) return refuse("Update signature is malformed");
    // Must come before the replacement: the bytes verified are the very ones written, taken from
    // memory and not read again from disk.
    if (auto verified = verify_update_signature(package->body, *signature, public_key_); !verified)
        return refuse(verified.error());
    if (auto installed = replace_executable(executable_, package->body); !installed) return refuse(installed.error());
    updater_log.info(fmt::format("✓ Update {} verified and installed at {}", release->version, executable_.string()));
    std::lock_guard lock(mutex_);
    // The release is forgotten only after success; after a failure it stays pending and the call
    // can be repeated without a new check.
    pending_.reset();
    return {};
}

}  // namespace sessalink::shell
