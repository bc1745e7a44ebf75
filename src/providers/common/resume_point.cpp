/*
 * Remembers how far a file was read and later tells whether reading may go on from there.
 * `mark_resume_point` records the file's identity, the offset and a fingerprint of bytes before
 * it; `can_resume` opens the path afresh and compares all of them, so growth past the offset does
 * no harm.
 */
#include "providers/common/resume_point.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/error_text.h"
#include "platform/regular_file.h"

namespace sessalink {
namespace {

// The head and the bytes right before the point: a rewrite shows at one of them, and reading
// them costs the same however long the file is.
constexpr std::uint64_t kHeadBytes = 4 << 10;
constexpr std::uint64_t kTailBytes = 64 << 10;

// `pread` may give fewer bytes than asked, hence the loop; it also leaves the descriptor's own
// position alone, so a caller in the middle of reading is not disturbed.
Result<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t length) {
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(platform::error_text(errno));
        if (got == 0) return fail("the file ended before the resume point");
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

Result<std::uint64_t> fingerprint_before(int fd, std::uint64_t offset) {
    auto head = read_at(fd, 0, std::min(offset, kHeadBytes));
    if (!head) return std::unexpected(std::move(head.error()));
    // Clamped so that it cannot go below zero: an offset of 100 gives a tail from 0 to 100.
    const std::uint64_t tail_start = offset - std::min(offset, kTailBytes);
    auto tail = read_at(fd, tail_start, offset - tail_start);
    if (!tail) return std::unexpected(std::move(tail.error()));
    const std::hash<std::string_view> hash;
    // Up to 4096 bytes, head and tail are the same bytes, and a plain XOR of their hashes would
    // cancel to 0; the multiplier prevents that. `std::hash` is only sure to repeat within one run
    // of the program, so a point must not outlive it.
    return hash(*head) ^ (hash(*tail) * 0x9E3779B97F4A7C15ULL) ^ offset;
}

}  // namespace

Result<ResumePoint> mark_resume_point(int fd, std::uint64_t offset, std::size_t lines_before) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(platform::error_text(errno));
    auto fingerprint = fingerprint_before(fd, offset);
    if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
    return ResumePoint{info.st_dev, info.st_ino, offset, lines_before, *fingerprint};
}

bool can_resume(const ResumePoint& point, const std::filesystem::path& file) {
    auto opened = platform::open_regular_file(file);
    if (!opened) return false;
    struct stat info {};
    if (::fstat(opened->get(), &info) != 0) return false;
    // A file replaced by rename has another inode, even under the same path.
    if (info.st_dev != point.device || info.st_ino != point.inode) return false;
    // An equal size passes: nothing was appended yet, but the point still holds.
    if (static_cast<std::uint64_t>(info.st_size) < point.offset) return false;
    auto fingerprint = fingerprint_before(opened->get(), point.offset);
    return fingerprint && *fingerprint == point.fingerprint;
}

}  // namespace sessalink
