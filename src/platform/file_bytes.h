#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/regular_file.h"
#include "platform/result.h"

namespace sessalink::platform {

// An open file's bytes as it holds them now. A large file is mapped read-only where the system
// caches it, so that a line of hundreds of megabytes is read in place, without a buffer of its
// size to fill first; a small one is read, which costs less than a mapping. For the
// application's own files only, which only ever grow or are replaced whole: a mapped file cut
// shorter ends the process on a read past its new end.
class FileBytes {
public:
    // The file stays open while it is mapped.
    static Result<FileBytes> of(FileHandle file);

    FileBytes(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    std::string_view bytes() const {
        return mapping_ ? std::string_view(static_cast<const char*>(mapping_), size_) : read_;
    }

private:
    FileBytes() = default;

    FileHandle file_;
    std::string read_;
    void* mapping_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace sessalink::platform
