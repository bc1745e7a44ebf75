#include "upload_queue/content.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/digest.h"
#include "platform/error_text.h"
#include "platform/gzip.h"

namespace sessalink {

std::string hash_content(std::string_view content) { return platform::sha256_hex(content); }

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(platform::error_text(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(platform::error_text(errno));
    return bytes;
}

Result<std::string> hash_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::string("Failed to open file for hashing: ") + platform::error_text(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(std::string("Failed to read file for hashing: ") + platform::error_text(errno));
    return hash_content(bytes);
}

Result<std::string> gzip_compress(std::string_view bytes) {
    auto compressed = platform::gzip_compress(bytes);
    if (!compressed) return fail("Failed to compress content: " + compressed.error());
    return compressed;
}

}  // namespace sessalink
