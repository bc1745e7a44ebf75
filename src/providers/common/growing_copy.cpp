#include "providers/common/growing_copy.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/error_text.h"
#include "platform/regular_file.h"
#include "platform/uuid.h"

namespace sessalink {
namespace fs = std::filesystem;

namespace {

fs::path hidden_name_beside(const fs::path& target) {
    return target.parent_path() / fmt::format(".{}.tmp", platform::uuid_v4());
}

std::unexpected<std::string> failure(const fs::path& target, int error) {
    return std::unexpected(fmt::format("Failed to write {}: {}", target.string(), platform::error_text(error)));
}

bool same_file(const struct stat& info, std::uint64_t device, std::uint64_t inode) {
    return info.st_dev == device && info.st_ino == inode;
}

// Whether the hidden name of `file` still names it, looked at without opening whatever is there.
bool still_names(const CopyFile& file) {
    struct stat info {};
    return ::lstat(file.hidden.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           same_file(info, file.device, file.inode) && static_cast<std::uint64_t>(info.st_size) == file.size;
}

// Whether any other open file (of this process or another) refers to the file open as `fd`:
// a write lease is granted only when there is none. It is given back at once, so no break of it
// can arrive while the file is written; should one arrive in between, its signal is one whose
// default is to be ignored.
bool opened_elsewhere(int fd) {
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return true;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return true;
    (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
}

Status write_at(int fd, const char* bytes, std::size_t length, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t written = ::pwrite(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return fail(platform::error_text(errno));
        done += static_cast<std::size_t>(written);
    }
    return {};
}

// Copies bytes [from, to) of `source` to the same place in `destination`, in the kernel where it can.
Status copy_range(int source, int destination, std::uint64_t from, std::uint64_t to) {
    auto in = static_cast<off_t>(from);
    auto out = static_cast<off_t>(from);
    while (static_cast<std::uint64_t>(in) < to) {
        const ssize_t copied = ::copy_file_range(source, &in, destination, &out, static_cast<std::size_t>(to - in), 0);
        if (copied > 0) continue;
        if (copied < 0 && errno == EINTR) continue;
        if (copied == 0) return fail("the copy ended early");
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            return fail(platform::error_text(errno));
        }
        char block[1 << 16];
        while (static_cast<std::uint64_t>(in) < to) {
            const ssize_t got = ::pread(source, block, std::min<std::uint64_t>(sizeof block, to - in), in);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return fail(got < 0 ? platform::error_text(errno) : "the copy ended early");
            if (auto written = write_at(destination, block, static_cast<std::size_t>(got), in); !written)
                return written;
            in += got;
        }
    }
    return {};
}

}  // namespace

GrowingCopy::GrowingCopy(fs::path target, CopyFile current, std::optional<CopyFile> spare)
    : target_(std::move(target)),
      current_(std::move(current)),
      spare_(std::move(spare)),
      spare_agrees_(spare_ ? spare_->size : 0) {}

GrowingCopy::GrowingCopy(GrowingCopy&& other) noexcept
    : target_(std::move(other.target_)),
      current_(std::exchange(other.current_, {})),
      spare_(std::exchange(other.spare_, std::nullopt)),
      spare_agrees_(std::exchange(other.spare_agrees_, 0)) {}

GrowingCopy& GrowingCopy::operator=(GrowingCopy&& other) noexcept {
    if (this != &other) {
        release();
        target_ = std::move(other.target_);
        current_ = std::exchange(other.current_, {});
        spare_ = std::exchange(other.spare_, std::nullopt);
        spare_agrees_ = std::exchange(other.spare_agrees_, 0);
    }
    return *this;
}

GrowingCopy::~GrowingCopy() { release(); }

void GrowingCopy::release() {
    if (!current_.hidden.empty()) ::unlink(current_.hidden.c_str());
    if (spare_) ::unlink(spare_->hidden.c_str());
    current_.hidden.clear();
    spare_.reset();
}

Result<GrowingCopy> GrowingCopy::adopt(const fs::path& target, const CopyFile& placed, std::optional<CopyFile> spare) {
    const auto drop_spare = [&] {
        if (spare) ::unlink(spare->hidden.c_str());
    };
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !same_file(info, placed.device, placed.inode) ||
        static_cast<std::uint64_t>(info.st_size) != placed.size) {
        drop_spare();
        return fail("the copy was replaced meanwhile");
    }
    if (spare && (::lstat(spare->hidden.c_str(), &info) != 0 || !same_file(info, spare->device, spare->inode) ||
                  static_cast<std::uint64_t>(info.st_size) != spare->size)) {
        drop_spare();
        spare.reset();
    }
    return GrowingCopy(target, placed, std::move(spare));
}

Result<CopyFile> GrowingCopy::write_spare(const fs::path& target, std::string_view bytes) {
    const fs::path hidden = hidden_name_beside(target);
    const platform::FileHandle file(::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) return failure(target, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        const int error = errno;
        ::unlink(hidden.c_str());
        return failure(target, error);
    }
    // Durable now, so that growing the copy later waits only for the appended bytes.
    auto written = write_at(file.get(), bytes.data(), bytes.size(), 0);
    if (written && ::fdatasync(file.get()) != 0) written = fail(platform::error_text(errno));
    if (!written) {
        ::unlink(hidden.c_str());
        return std::unexpected(written.error());
    }
    return CopyFile{hidden, info.st_dev, info.st_ino, bytes.size()};
}

// The file in place needs a name of its own to stay reachable once the next one replaces it.
Status GrowingCopy::name_current() {
    if (!current_.hidden.empty()) return {};
    const fs::path hidden = hidden_name_beside(target_);
    if (::link(target_.c_str(), hidden.c_str()) != 0) return failure(target_, errno);
    struct stat info {};
    if (::lstat(hidden.c_str(), &info) != 0 || !same_file(info, current_.device, current_.inode)) {
        ::unlink(hidden.c_str());
        return fail("the copy was replaced meanwhile");
    }
    current_.hidden = hidden;
    return {};
}

// The spare, opened for writing: the old one when nobody reads it, else a new empty one.
Result<int> GrowingCopy::open_spare() {
    if (spare_) {
        // Opened only while the name is still the spare's: a FIFO put in its place would block
        // the open for good, and O_NONBLOCK covers one put there in between.
        const int fd = still_names(*spare_)
                           ? ::open(spare_->hidden.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                           : -1;
        struct stat info {};
        if (fd >= 0 && ::fstat(fd, &info) == 0 && same_file(info, spare_->device, spare_->inode) &&
            static_cast<std::uint64_t>(info.st_size) == spare_->size && !opened_elsewhere(fd)) {
            return fd;
        }
        if (fd >= 0) ::close(fd);
        ::unlink(spare_->hidden.c_str());
        spare_.reset();
    }
    const fs::path hidden = hidden_name_beside(target_);
    const int fd = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return failure(target_, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(hidden.c_str());
        return failure(target_, error);
    }
    spare_ = CopyFile{hidden, info.st_dev, info.st_ino, 0};
    spare_agrees_ = 0;
    return fd;
}

Status GrowingCopy::append(std::string_view bytes) { return replace_after(current_.size, bytes); }

Status GrowingCopy::replace_after(std::uint64_t keep, std::string_view bytes) {
    keep = std::min(keep, current_.size);
    struct stat placed {};
    if (::stat(target_.c_str(), &placed) != 0) return failure(target_, errno);
    if (!same_file(placed, current_.device, current_.inode) ||
        static_cast<std::uint64_t>(placed.st_size) != current_.size) {
        return fail("the copy was replaced meanwhile");
    }
    if (auto named = name_current(); !named) return named;
    auto opened = open_spare();
    if (!opened) return std::unexpected(std::move(opened.error()));
    const platform::FileHandle spare(*opened);
    // Read through the name in place, checked on the descriptor: the hidden name may have been
    // replaced by something that is not the copy.
    auto source = platform::open_regular_file(target_);
    if (!source) return fail(source.error());
    if (::fstat(source->get(), &placed) != 0) return failure(target_, errno);
    if (!same_file(placed, current_.device, current_.inode)) return fail("the copy was replaced meanwhile");

    // Whatever goes wrong from here leaves the spare with bytes it does not track: it is dropped.
    auto written = [&]() -> Status {
        const std::uint64_t agreed = std::min(spare_agrees_, keep);
        if (spare_->size > agreed && ::ftruncate(spare.get(), static_cast<off_t>(agreed)) != 0)
            return fail(platform::error_text(errno));
        if (auto copied = copy_range(source->get(), spare.get(), agreed, keep); !copied) return copied;
        if (auto added = write_at(spare.get(), bytes.data(), bytes.size(), keep); !added) return added;
        if (::fdatasync(spare.get()) != 0) return fail(platform::error_text(errno));
        return {};
    }();
    if (!written) {
        ::unlink(spare_->hidden.c_str());
        spare_.reset();
        return fail(fmt::format("Failed to write {}: {}", target_.string(), written.error()));
    }
    spare_->size = keep + bytes.size();
    spare_agrees_ = keep;  // the spare now holds the new bytes after them

    const fs::path placing = hidden_name_beside(target_);
    if (::link(spare_->hidden.c_str(), placing.c_str()) != 0) return failure(target_, errno);
    if (::rename(placing.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        ::unlink(placing.c_str());
        return failure(target_, error);
    }
    std::swap(current_, *spare_);
    spare_agrees_ = keep;
    return {};
}

}  // namespace sessalink
