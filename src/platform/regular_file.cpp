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

namespace {

// Opened without blocking, and the type checked on the descriptor, so that the file cannot be
// swapped between check and open.
Result<FileHandle> open_regular(int folder, const char* name, struct stat& info) {
    FileHandle file(::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) return fail(platform::error_text(errno));
    if (::fstat(file.get(), &info) != 0) return fail(platform::error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail(fmt::format("not a regular file ({})", kind_of(info.st_mode)));
    return file;
}

// Reads on from `size` until `capacity` bytes are in `data` or the file ends; gives whether it ended.
Result<bool> read_into(const FileHandle& file, char* data, std::size_t capacity, std::size_t& size) {
    while (size < capacity) {
        const ssize_t got = ::read(file.get(), data + size, capacity - size);
        if (got < 0 && errno == EINTR) continue;
        // Reads of a regular file do not wait on O_NONBLOCK on local file systems; where one
        // would, the descriptor waits from then on.
        if (got < 0 && errno == EAGAIN) {
            if (auto blocking = make_blocking(file.get()); !blocking)
                return std::unexpected(std::move(blocking.error()));
            continue;
        }
        if (got < 0) return fail(platform::error_text(errno));
        if (got == 0) return true;
        size += static_cast<std::size_t>(got);
    }
    return false;
}

// Reads from the file's current place to its end, into the buffer `buffer_for` gives for the size
// `info` tells. The bytes go straight into the buffer: filling it with zeros first cost as much as
// reading a transcript of hundreds of megabytes.
Status read_all(const FileHandle& file, const struct stat& info, std::size_t limit,
                const std::function<std::string&(std::size_t size)>& buffer_for) {
    const auto too_large = [&] { return fail(fmt::format("larger than {} bytes", limit)); };
    if (static_cast<std::uintmax_t>(info.st_size) > limit) return too_large();
    std::string& bytes = buffer_for(static_cast<std::size_t>(info.st_size));
    std::size_t size = 0;
    Result<bool> ended = false;
    // One byte more than the size, so that the read that finds the end needs no second buffer; the
    // file may grow while it is read.
    for (std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1; ended && !*ended && size <= limit;
         capacity = size + (std::size_t{1} << 16)) {
        bytes.resize_and_overwrite(capacity, [&](char* data, std::size_t) {
            ended = read_into(file, data, capacity, size);
            return size;
        });
    }
    if (!ended) return std::unexpected(std::move(ended.error()));
    if (size > limit) return too_large();
    return {};
}

}  // namespace

Result<FileHandle> open_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    auto file = open_regular(AT_FDCWD, path.c_str(), info);
    if (!file) return file;
    if (auto blocking = make_blocking(file->get()); !blocking) return std::unexpected(std::move(blocking.error()));
    return file;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
    std::string bytes;
    if (auto read = read_regular_file_at(AT_FDCWD, path.c_str(), bytes, limit); !read)
        return std::unexpected(std::move(read.error()));
    return bytes;
}

Status read_regular_file_into(const std::filesystem::path& path, std::size_t limit,
                              const std::function<std::string&(std::size_t size)>& buffer_for) {
    return read_regular_file_at(AT_FDCWD, path.c_str(), limit, buffer_for);
}

Status read_regular_file_at(int folder, const char* name, std::string& bytes, std::size_t limit) {
    return read_regular_file_at(folder, name, limit, [&](std::size_t) -> std::string& { return bytes; });
}

Status read_regular_file_at(int folder, const char* name, std::size_t limit,
                            const std::function<std::string&(std::size_t size)>& buffer_for) {
    struct stat info {};
    auto file = open_regular(folder, name, info);
    if (!file) return std::unexpected(std::move(file.error()));
    return read_all(*file, info, limit, buffer_for);
}

namespace {

// The folder that holds the last part of `path` below `root`, reached part by part without
// following a link, with that part's name and its whole path.
struct LastPart {
    FileHandle folder;
    std::filesystem::path name;
    std::filesystem::path at;
};

Result<LastPart> walk_below(const std::filesystem::path& root, const std::filesystem::path& path) {
    const auto relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".")
        return fail(fmt::format("{} is not inside {}", path.string(), root.string()));
    FileHandle folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return fail(platform::error_text(errno));
    std::filesystem::path at = root;
    const auto last = std::prev(relative.end());
    for (auto part = relative.begin(); part != last; ++part) {
        at /= *part;
        struct stat info {};
        if (::fstatat(folder.get(), part->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(platform::error_text(errno));
        if (S_ISLNK(info.st_mode)) return fail(fmt::format("{} is a symbolic link", at.string()));
        FileHandle inner(::openat(folder.get(), part->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner) return fail(platform::error_text(errno));
        folder = std::move(inner);
    }
    return LastPart{std::move(folder), *last, at / *last};
}

// The descriptor of a regular file, made blocking; the type is checked on the descriptor itself.
Result<FileHandle> checked_regular(FileHandle file) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(platform::error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail(fmt::format("not a regular file ({})", kind_of(info.st_mode)));
    if (auto blocking = make_blocking(file.get()); !blocking) return std::unexpected(std::move(blocking.error()));
    return file;
}

}  // namespace

Result<FileHandle> open_regular_file_below(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto last = walk_below(root, path);
    if (!last) return std::unexpected(std::move(last.error()));
    struct stat info {};
    if (::fstatat(last->folder.get(), last->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(platform::error_text(errno));
    if (S_ISLNK(info.st_mode)) return fail(fmt::format("{} is a symbolic link", last->at.string()));
    FileHandle file(::openat(last->folder.get(), last->name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return fail(platform::error_text(errno));
    return checked_regular(std::move(file));
}

Result<FileHandle> open_regular_file_below_for_append(const std::filesystem::path& root,
                                                      const std::filesystem::path& path) {
    auto last = walk_below(root, path);
    if (!last) return std::unexpected(std::move(last.error()));
    // Told apart before the open: a FIFO opened for writing without a reader fails as "no such device".
    struct stat info {};
    if (::fstatat(last->folder.get(), last->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) return fail(fmt::format("{} is a symbolic link", last->at.string()));
        if (!S_ISREG(info.st_mode)) return fail(fmt::format("not a regular file ({})", kind_of(info.st_mode)));
    }
    FileHandle file(::openat(last->folder.get(), last->name.c_str(),
                             O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file && errno == ELOOP) return fail(fmt::format("{} is a symbolic link", last->at.string()));
    if (!file) return fail(platform::error_text(errno));
    return checked_regular(std::move(file));
}

Result<std::string> read_open_file(const FileHandle& file, std::size_t limit) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(platform::error_text(errno));
    std::string bytes;
    if (auto read = read_all(file, info, limit, [&](std::size_t) -> std::string& { return bytes; }); !read)
        return std::unexpected(std::move(read.error()));
    return bytes;
}

}  // namespace sessalink::platform
