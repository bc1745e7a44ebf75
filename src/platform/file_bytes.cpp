/*
 * Gives a file's content as one view, backed either by a string filled up front or by a private
 * mapping. The size from fstat decides: below 1 MiB the file is read, from there on it is mapped.
 * A non-null mapping_ marks the second case, for the view and the destructor alike.
 */
#include "platform/file_bytes.h"

#include <cerrno>
#include <utility>

#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/error_text.h"

namespace sessalink::platform {
namespace {

// Below this a read copies less than a mapping costs to make and undo, which every thread of the
// process pays for.
constexpr std::size_t kMappedBytes = std::size_t{1} << 20;

}  // namespace

Result<FileBytes> FileBytes::of(FileHandle file) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(error_text(errno));
    FileBytes bytes;
    const auto size = static_cast<std::size_t>(info.st_size);
    // An empty file takes this way too; mmap refuses a length of zero.
    if (size < kMappedBytes) {
        auto read = read_open_file(file, kMappedBytes);
        if (!read) return std::unexpected(std::move(read.error()));
        bytes.read_ = std::move(*read);
        return bytes;
    }
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (mapping == MAP_FAILED) return fail(error_text(errno));
    bytes.file_ = std::move(file);
    bytes.mapping_ = mapping;
    bytes.size_ = size;
    return bytes;
}

// The source's mapping_ must become null, or both destructors would unmap the same range.
FileBytes::FileBytes(FileBytes&& other) noexcept
    : file_(std::move(other.file_)),
      read_(std::move(other.read_)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

FileBytes::~FileBytes() {
    if (mapping_) ::munmap(mapping_, size_);
}

}  // namespace sessalink::platform
