/*
 * Reads sizes and modification times with stat, and keeps the map of the files a watcher loop has
 * seen.
 */
#include "providers/common/tracked_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/error_text.h"

namespace sessalink {

Result<std::uint64_t> get_file_size(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(platform::error_text(errno));
    return static_cast<std::uint64_t>(info.st_size);
}

Result<std::chrono::sys_time<std::chrono::nanoseconds>> get_modification_time(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(platform::error_text(errno));
    // The nanoseconds are kept, so two writes within the same second can still be told apart.
    return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                           std::chrono::nanoseconds(info.st_mtim.tv_nsec));
}

bool is_tracked_file(const TrackedFileMap& files, std::string_view path) {
    return files.find(std::string(path)) != files.end();
}

TrackedFile& track_file(TrackedFileMap& files, std::string_view path, std::uint64_t size) {
    // try_emplace leaves an existing record alone, so seen_at and size are filled in once, here.
    // The reference stays valid while other paths are added, until this entry is erased.
    auto [entry, inserted] = files.try_emplace(std::string(path));
    if (inserted) entry->second = TrackedFile{.seen_at = std::chrono::steady_clock::now(), .size = size};
    return entry->second;
}

}  // namespace sessalink
