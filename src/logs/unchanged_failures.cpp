/*
 * Decides whether a failure is news: under one lock, a key's stored version is compared and the
 * failure text inserted.
 */
#include "logs/unchanged_failures.h"

#include <sys/stat.h>

namespace sessalink {

FileVersion file_version(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    return {std::uintmax_t(info.st_size), std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

bool UnchangedFailures::first_report(const std::string& key, const FileVersion& version, std::string_view failure) {
    std::lock_guard lock(mutex_);
    // A new key starts at the empty version, so a missing file's first failure skips the reset and
    // still counts as new.
    Seen& seen = seen_[key];
    if (seen.version != version) {
        seen.version = version;
        seen.failures.clear();
    }
    return seen.failures.emplace(failure).second;
}

void UnchangedFailures::forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    seen_.erase(key);
}

}  // namespace sessalink
