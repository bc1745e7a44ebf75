#include "platform/regular_file.h"

#include <atomic>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/error_text.h"

namespace sessalink::platform {
namespace {

std::atomic<std::size_t> longest_line_bytes{kLongestLine};

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "an unknown kind of file";
}

Status make_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return fail(platform::error_text(errno));
    return {};
}

// Reads into `to` until it is full or the file ends: the bytes read, or -1 with errno set.
ssize_t read_into(int fd, char* to, std::size_t room) {
    std::size_t filled = 0;
    while (filled < room) {
        const ssize_t got = ::read(fd, to + filled, room - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(filled);
}

}  // namespace

std::size_t longest_line() { return longest_line_bytes.load(std::memory_order_relaxed); }

void set_longest_line(std::size_t bytes) { longest_line_bytes.store(bytes, std::memory_order_relaxed); }

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Result<FileHandle> open_regular_file(const std::filesystem::path& path) {
    FileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) return fail(platform::error_text(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(platform::error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail(fmt::format("not a regular file ({})", kind_of(info.st_mode)));
    if (auto blocking = make_blocking(file.get()); !blocking) return std::unexpected(std::move(blocking.error()));
    return file;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
    std::string bytes;
    auto read = read_regular_file_into(path, limit, [&](std::size_t size) -> std::string& {
        bytes.reserve(size);
        return bytes;
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return bytes;
}

Status read_regular_file_into(const std::filesystem::path& path, std::size_t limit,
                              const std::function<std::string&(std::size_t size)>& buffer_for) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    struct stat info {};
    if (::fstat(file->get(), &info) != 0) return fail(platform::error_text(errno));
    const auto too_large = [&] { return fail(fmt::format("larger than {} bytes", limit)); };
    if (static_cast<std::uintmax_t>(info.st_size) > limit) return too_large();
    const auto size = static_cast<std::size_t>(info.st_size);
    std::string& bytes = buffer_for(size);
    int error = 0;
    bytes.resize_and_overwrite(size, [&](char* data, std::size_t room) {
        const ssize_t got = read_into(file->get(), data, room);
        if (got < 0) error = errno;
        return got < 0 ? 0 : static_cast<std::size_t>(got);
    });
    if (error) return fail(platform::error_text(error));
    // The file may have grown since it was measured.
    for (char more[1 << 16];;) {
        const ssize_t got = read_into(file->get(), more, sizeof more);
        if (got < 0) return fail(platform::error_text(errno));
        if (got == 0) return {};
        if (static_cast<std::size_t>(got) > limit - bytes.size()) return too_large();
        bytes.append(more, static_cast<std::size_t>(got));
    }
}

}  // namespace sessalink::platform
