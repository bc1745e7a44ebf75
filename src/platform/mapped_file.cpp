/*
 * Maps a whole file read-only and unmaps it on destruction. An empty file gets a null mapping of
 * size zero, which the destructor skips.
 */
#include "platform/mapped_file.h"

#include <cerrno>
#include <utility>

#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/error_text.h"

namespace sessalink::platform {

Result<MappedFile> MappedFile::map(FileHandle file) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(error_text(errno));
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) return MappedFile(std::move(file), nullptr, 0);  // nothing to map: mmap refuses
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    // `mmap` reports failure with MAP_FAILED, which is not null, so a null test would miss it.
    if (mapping == MAP_FAILED) return fail(error_text(errno));
    return MappedFile(std::move(file), mapping, size);
}

MappedFile::MappedFile(FileHandle file, void* mapping, std::size_t size)
    : file_(std::move(file)), mapping_(mapping), size_(size) {}

// The source is left with null and zero, so only one object unmaps the pages.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : file_(std::move(other.file_)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
    if (mapping_) ::munmap(mapping_, size_);
}

}  // namespace sessalink::platform
