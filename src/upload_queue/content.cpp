#include "upload_queue/content.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/digest.h"
#include "platform/gzip.h"

namespace sessalink {

std::string hash_content(std::string_view content) { return platform::sha256_hex(content); }

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(std::strerror(errno));
    return bytes;
}

Result<std::string> hash_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::string("Failed to open file for hashing: ") + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(std::string("Failed to read file for hashing: ") + std::strerror(errno));
    return hash_content(bytes);
}

Result<std::string> gzip_compress(std::string_view bytes) {
    auto compressed = platform::gzip_compress(bytes);
    if (!compressed) return fail("Failed to compress content: " + compressed.error());
    return compressed;
}

}  // namespace sessalink
