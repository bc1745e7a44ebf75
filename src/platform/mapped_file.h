#pragma once

#include <cstddef>
#include <string_view>

#include "platform/regular_file.h"
#include "platform/result.h"

namespace sessalink::platform {

// An open file's bytes, mapped read-only where the system caches them: a line of hundreds of
// megabytes is read in place, without a buffer of its size to fill first. For the application's
// own files only, which only ever grow or are replaced whole: a file cut shorter while mapped
// ends the process on a read past its new end.
class MappedFile {
public:
    // The bytes the file holds now; the file stays open while they are mapped.
    static Result<MappedFile> map(FileHandle file);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::string_view bytes() const { return {static_cast<const char*>(mapping_), size_}; }

private:
    MappedFile(FileHandle file, void* mapping, std::size_t size);

    FileHandle file_;
    void* mapping_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace sessalink::platform
