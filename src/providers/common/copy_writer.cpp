/*
 * Builds a canonical copy in a dot-named temporary file and, on request, mirrors it into a second
 * one, the twin. After open, added lines gather in the caller's buffer; flush moves them to the
 * files and counts them in written_, so written_ plus the buffer's length is the end of the copy.
 * Then stage hands the open file on, or commit renames it. Both clear fd_ and temporary_, which
 * keeps the destructor from removing the file and lets take_twin release the twin. Trouble with
 * the first file is reported; trouble with the twin only drops it.
 */
#include "providers/common/copy_writer.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "canonical/canonical_writer.h"
#include "platform/error_text.h"
#include "platform/temporary_files.h"
#include "platform/uuid.h"
#include "providers/common/skipped_files.h"

namespace sessalink {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFlushBytes = 128 << 10;
constexpr std::uint64_t kWritebackBytes = 1 << 20;

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::unexpected<std::string> unwritten(std::string error) {
    note_unwritten_copy();
    return std::unexpected(std::move(error));
}

}  // namespace

CopyWriter::CopyWriter(std::string& buffer, bool twin) : buffer_(buffer), wants_twin_(twin) { buffer_.clear(); }

CopyWriter::~CopyWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    drop_twin();
    // One long line grows the reused buffer to its size; that memory goes back with the copy.
    if (buffer_.capacity() > 2 * kFlushBytes) buffer_ = std::string();
}

Status CopyWriter::open(std::string_view provider) {
    auto data = get_data_dir();
    if (!data) return fail("Failed to get home directory");
    const fs::path folder = *data / "sessions" / std::string(provider);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return unwritten(error.message());
    temporary_ = folder / fmt::format(".{}.tmp", platform::uuid_v4());
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        // Forgets the name, since the destructor would otherwise unlink a file this writer did not
        // create.
        temporary_.clear();
        return unwritten(fmt::format("Failed to create {}: {}", folder.string(), platform::error_text(errno)));
    }
    platform::lock_temporary(fd_);  // tells the start-up sweep that a live writer owns the file
    struct stat info {};
    if (::fstat(fd_, &info) == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
    if (wants_twin_) open_twin();
    return {};
}

void CopyWriter::open_twin() {
    const fs::path hidden = temporary_.parent_path() / fmt::format(".{}.tmp", platform::uuid_v4());
    twin_fd_ = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (twin_fd_ < 0) return;
    platform::lock_temporary(twin_fd_);
    struct stat info {};
    // Recorded before fstat so that drop_twin has a name to unlink if fstat fails.
    twin_ = CopyFile{hidden, 0, 0, 0};
    if (::fstat(twin_fd_, &info) != 0) return drop_twin();
    twin_->device = info.st_dev;
    twin_->inode = info.st_ino;
}

void CopyWriter::drop_twin() {
    if (twin_fd_ >= 0) ::close(std::exchange(twin_fd_, -1));
    if (twin_) ::unlink(twin_->hidden.c_str());
    twin_.reset();
}

std::optional<CopyFile> CopyWriter::take_twin() {
    // Both stage and commit leave fd_ at -1 and temporary_ empty, so either one opens the way
    // here.
    if (fd_ >= 0 || !temporary_.empty() || twin_fd_ < 0) return std::nullopt;  // not committed
    // Durable now, so that growing the copy later waits only for the appended bytes.
    if (::fdatasync(twin_fd_) != 0) {
        drop_twin();
        return std::nullopt;
    }
    ::close(std::exchange(twin_fd_, -1));
    // The size stayed 0 until now; the twin received the same bytes as the copy, so the copy's
    // count holds for it too.
    twin_->size = written_;
    return std::exchange(twin_, std::nullopt);
}

Status CopyWriter::append(const CanonicalEntry& line) {
    if (auto added = add(line); !added) return added;
    return flush_when_full();
}

Status CopyWriter::add(const CanonicalEntry& line) {
    return add_written([&](platform::JsonWriter& writer) { serialize_canonical_entry(writer, line); });
}

Status CopyWriter::flush_when_full() { return buffer_.size() >= kFlushBytes ? flush() : Status{}; }

Status CopyWriter::take(std::string& /*buffer, which is buffer_*/) { return flush_when_full(); }

Status CopyWriter::cut_back(std::uint64_t size) {
    // The line is still wholly in the buffer. With 100 bytes written and a line that began at 130,
    // the buffer shrinks to 30 bytes.
    if (size >= written_) {
        buffer_.resize(size - written_);
        return {};
    }
    // Part of the line was flushed: with 200 bytes written and a start at 130, all buffered bytes
    // belong to the line and the file is cut to 130.
    buffer_.clear();
    const auto cut = [&](int fd) {
        // ftruncate does not move the file offset; without the seek the next write would leave a
        // gap of zero bytes.
        return ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ::lseek(fd, static_cast<off_t>(size), SEEK_SET) >= 0;
    };
    if (twin_fd_ >= 0 && !cut(twin_fd_)) drop_twin();
    if (!cut(fd_)) {
        // Remembered because the file now ends in part of a failed line: each later flush fails
        // with this text, and so do stage and commit.
        broken_ = fmt::format("Failed to write canonical copy: {}", platform::error_text(errno));
        return unwritten(broken_);
    }
    written_ = size;
    // Must not stay above written_, or the unsigned subtraction in flush would wrap to a huge
    // number.
    writeback_from_ = std::min(writeback_from_, size);
    return {};
}

Result<platform::StagedFile> CopyWriter::stage(const fs::path& target) {
    if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
    // Starts the disk on the remaining bytes without waiting; unlike commit, this makes nothing
    // durable.
    start_writeback();
    return platform::StagedFile(std::exchange(fd_, -1), std::exchange(temporary_, {}), target);
}

Status CopyWriter::commit(const fs::path& target) {
    if (auto flushed = flush(); !flushed) return flushed;
    // The data is synced before the rename, so the target name does not come to stand for unsynced
    // contents. The exchange sets fd_ to -1 even if close fails, so the destructor does not close
    // the descriptor twice.
    if (::fdatasync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) {
        return unwritten(fmt::format("Failed to write {}: {}", target.string(), platform::error_text(errno)));
    }
    // The temporary name is kept when the rename fails, so the destructor removes the file.
    if (::rename(temporary_.c_str(), target.c_str()) != 0) {
        return unwritten(fmt::format("Failed to write {}: {}", target.string(), platform::error_text(errno)));
    }
    temporary_.clear();
    return {};
}

// After a failure the buffer keeps only the bytes that did not reach the file.
Status CopyWriter::flush() {
    if (!broken_.empty()) return fail(broken_);
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t written = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            // Saved first, as the close and unlink in drop_twin may change errno.
            const int error = errno;
            drop_twin();
            // The first done bytes are already counted in written_; keeping them here would count
            // them twice in position and mislead cut_back.
            buffer_.erase(0, done);
            return unwritten(fmt::format("Failed to write canonical copy: {}", platform::error_text(error)));
        }
        done += static_cast<std::size_t>(written);
        written_ += static_cast<std::uint64_t>(written);
    }
    // The twin is written only after the copy took the whole buffer, so a surviving twin matches
    // it byte for byte.
    if (twin_fd_ >= 0 && !write_all(twin_fd_, buffer_)) drop_twin();
    buffer_.clear();
    // At 128 KiB a flush, this comes about every eighth flush.
    if (written_ - writeback_from_ >= kWritebackBytes) start_writeback();
    return {};
}

// Hands the bytes written so far to the disk without waiting, so that the disk works while the
// conversion goes on and the batch's sync finds little left to write.
void CopyWriter::start_writeback() {
    for (const int fd : {fd_, twin_fd_}) {
        if (fd >= 0) {
            ::sync_file_range(fd, static_cast<off_t>(writeback_from_), static_cast<off_t>(written_ - writeback_from_),
                              SYNC_FILE_RANGE_WRITE);
        }
    }
    writeback_from_ = written_;
}

}  // namespace sessalink
