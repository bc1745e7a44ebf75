#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_value.h"
#include "platform/result.h"
#include "shell/manifest.h"
#include "shell/plugins/http_fetch.h"

namespace sessalink::shell {

// A newer release named by the update feed.
struct UpdateRelease {
    std::string version;
    std::string date;
    std::string notes;
    std::string url;
    std::string signature;  // Base64 of the package's minisign signature file
};

// The start of a check's error when the feed could not be reached (offline, no route, no name):
// the page says so quietly instead of reporting a failure.
inline constexpr std::string_view update_feed_unreachable = "Could not check for updates";

// Whether `candidate` is a later semantic version ("1.2.3", "v1.2.3-beta.1+build") than `current`.
Result<bool> is_newer_version(std::string_view candidate, std::string_view current);

// The download's progress, one event object at a time: {"event":"Started","data":{"contentLength":…}}
// (null when the server announces none), {"event":"Progress","data":{"chunkLength":…}} and
// {"event":"Finished"}.
using DownloadProgress = std::function<void(const CommandValue& event)>;

// Asks the manifest's update feed for a newer release and installs it over `executable`. Only the
// manifest's allowed https hosts are reached, and a package is installed only once its signature
// verifies against the manifest's public key.
class Updater {
public:
    Updater(const Manifest& manifest, std::filesystem::path executable);

    // The release found ({currentVersion, version, date, body: the notes}), kept for the download,
    // or null when the feed names no newer version.
    Result<CommandValue> check();

    // Downloads, verifies and installs the release of the last check; the restart is the caller's.
    Status download_and_install(const DownloadProgress& progress);

private:
    std::optional<UpdateRelease> pending() const;

    std::string current_version_;
    std::vector<std::string> endpoints_;
    std::string public_key_;
    FetchScope scope_;
    std::filesystem::path executable_;
    mutable std::mutex mutex_;
    std::optional<UpdateRelease> pending_;
    std::atomic<bool> installing_{false};
};

}  // namespace sessalink::shell
