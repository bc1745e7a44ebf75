#include "upload_queue/content.h"

#include "platform/digest.h"
#include "platform/gzip.h"
#include "platform/regular_file.h"

namespace sessalink {

std::string hash_content(std::string_view content) { return platform::sha256_hex(content); }

// A session copy replaced by a FIFO or a link to a device would block the upload or never end.
Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    return platform::read_regular_file(path, platform::longest_line());
}

Result<std::string> hash_file(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return fail("Failed to open file for hashing: " + bytes.error());
    return hash_content(*bytes);
}

Result<std::string> gzip_compress(std::string_view bytes) {
    auto compressed = platform::gzip_compress(bytes);
    if (!compressed) return fail("Failed to compress content: " + compressed.error());
    return compressed;
}

}  // namespace sessalink
