#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/result.h"

namespace sessalink {

// Where the conversion of an append-only session file may go on instead of starting again: the
// file it read (device and inode), how far it converted whole lines, and a fingerprint of the
// bytes before that point. A file replaced, shrunk, or rewritten before the point (a truncation
// that grew back past it included) no longer matches and is converted whole again.
struct ResumePoint {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t offset = 0;      // the start of the first line not converted
    std::size_t lines_before = 0;  // blank ones counted, for the numbers in log lines
    std::uint64_t fingerprint = 0;
};

// The point after `offset` bytes of the file open as `fd`.
Result<ResumePoint> mark_resume_point(int fd, std::uint64_t offset, std::size_t lines_before);

// Whether `file` is still the file the point was marked in, with the same bytes before it.
bool can_resume(const ResumePoint& point, const std::filesystem::path& file);

}  // namespace sessalink
