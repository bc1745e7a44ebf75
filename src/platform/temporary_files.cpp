/*
 * Finds leftover temporary files in one folder by name, age and lock, and unlinks them. Taking the
 * lock is the test for a living writer, so it works only if writers call `lock_temporary` on the
 * descriptor they keep open.
 */
#include "platform/temporary_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace sessalink::platform {
namespace fs = std::filesystem;

namespace {

bool is_temporary_name(const std::string& name) {
    // The shortest name accepted has six characters, such as ".a.tmp".
    return name.size() > 5 && name.front() == '.' && name.ends_with(".tmp");
}

std::chrono::system_clock::time_point modified(const struct stat& info) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Unlinks the file only while holding its lock, and only when the name still names the file that
// was locked.
bool remove_if_abandoned(const fs::path& file, std::chrono::system_clock::time_point started) {
    // A symbolic link fails to open, and a FIFO cannot block the open while it waits for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    struct stat opened {
    }, named{};
    // The name is looked up again after locking: if another file has taken it since the open,
    // inode or device differ and that file stays.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && modified(opened) < started &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(file.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
        named.st_dev == opened.st_dev) {
        removed = ::unlink(file.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

}  // namespace

void lock_temporary(int fd) { (void)::flock(fd, LOCK_EX | LOCK_NB); }

std::size_t remove_abandoned_temporaries(const fs::path& folder, std::chrono::system_clock::time_point started) {
    std::size_t removed = 0;
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    // An error ends the walk, and the count so far is still returned.
    for (const fs::directory_iterator end; !error && listing != end; listing.increment(error)) {
        if (is_temporary_name(listing->path().filename().string()) && remove_if_abandoned(listing->path(), started))
            ++removed;
    }
    return removed;
}

}  // namespace sessalink::platform
