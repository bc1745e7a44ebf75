#pragma once

// Opens only regular files. A FIFO, socket or device named like a data file would block an open
// or a read forever (or, like /dev/zero, never end), so nothing else is ever read.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "platform/result.h"

namespace sessalink::platform {

// An open file descriptor, closed when the handle goes.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Opens a regular file for blocking reads (links followed). The open itself never blocks and
// the type is checked on the descriptor, so the file cannot be swapped between check and open.
// Errors: the system's text, or "not a regular file (a FIFO)" and the like.
Result<FileHandle> open_regular_file(const std::filesystem::path& path);

// The same for `path` below the folder `root` where no part of it below `root` may be a symbolic
// link: for the application's own files, where a link put in place of a folder or a file would
// have it read whatever the link points to. `root` itself may be a link. Errors as above, or
// "{part} is a symbolic link" and "{path} is not inside {root}".
Result<FileHandle> open_regular_file_below(const std::filesystem::path& root, const std::filesystem::path& path);
// The same rule for a file the application appends to, which is created when missing: a link in
// its place or in place of a folder above it would have the lines written wherever it points.
Result<FileHandle> open_regular_file_below_for_append(const std::filesystem::path& root,
                                                      const std::filesystem::path& path);

// The rest of an open file's content, or "larger than {limit} bytes".
Result<std::string> read_open_file(const FileHandle& file, std::size_t limit);

// The most one line, or one file read whole, may hold: a longer one fails its read rather than
// taking all memory. Tests lower it so that they need not write as much.
inline constexpr std::size_t kLongestLine = std::size_t{256} << 20;
std::size_t longest_line();
void set_longest_line(std::size_t bytes);

// A regular file's whole content; a larger file than `limit` bytes fails with
// "larger than {limit} bytes".
Result<std::string> read_regular_file(const std::filesystem::path& path,
                                      std::size_t limit = std::numeric_limits<std::size_t>::max());
// The same read into the buffer `buffer_for(size)` gives for the size the file has when opened,
// so that the caller can choose where the bytes go (a reused buffer, one with room after them).
Status read_regular_file_into(const std::filesystem::path& path, std::size_t limit,
                              const std::function<std::string&(std::size_t size)>& buffer_for);
// The same for `name` in the folder open as descriptor `folder`, which spares the walk of the
// folder's path for every file in it; into `bytes`, whose capacity is reused from file to file (on
// failure its content is unspecified), or into the buffer `buffer_for` gives.
Status read_regular_file_at(int folder, const char* name, std::string& bytes,
                            std::size_t limit = std::numeric_limits<std::size_t>::max());
Status read_regular_file_at(int folder, const char* name, std::size_t limit,
                            const std::function<std::string&(std::size_t size)>& buffer_for);

}  // namespace sessalink::platform
