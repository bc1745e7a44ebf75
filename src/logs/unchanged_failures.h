#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace sessalink {

// What tells one state of a file from the next: it changes whenever the file is rewritten.
struct FileVersion {
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;

    bool operator==(const FileVersion&) const = default;
};

// The size and modification time of `file`; a missing or unreadable file has the empty version.
FileVersion file_version(const std::filesystem::path& file);

// Keeps a watcher that meets the same failure of the same unchanged file on every turn from
// logging it every time: a failure is reported once per version of what failed. Callable from any
// thread.
class UnchangedFailures {
public:
    // True the first time `failure` is seen for `key` at `version`; a new version forgets the
    // failures seen before it.
    bool first_report(const std::string& key, const FileVersion& version, std::string_view failure);
    // The same with the file's current version, the file's path as the key.
    bool first_report(const std::filesystem::path& file, std::string_view failure) {
        return first_report(file.string(), file_version(file), failure);
    }
    // After a success, so that the next failure is reported again.
    void forget(const std::string& key);

private:
    struct Seen {
        FileVersion version;
        std::set<std::string, std::less<>> failures;
    };
    std::mutex mutex_;
    std::map<std::string, Seen, std::less<>> seen_;
};

}  // namespace sessalink
