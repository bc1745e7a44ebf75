#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace sessalink {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits: the transcript's identity at the
// web service, always over the uncompressed content.
std::string hash_content(std::string_view content);
Result<std::string> hash_file(const std::filesystem::path& path);

// One gzip member at level 6.
Result<std::string> gzip_compress(std::string_view bytes);

// The whole file as bytes; the error is the system's description.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace sessalink
