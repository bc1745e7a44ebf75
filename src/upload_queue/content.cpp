#include "upload_queue/content.h"

#include "base/data_dir.h"
#include "platform/digest.h"
#include "platform/gzip.h"
#include "platform/regular_file.h"

namespace sessalink {

std::string hash_content(std::string_view content) { return platform::sha256_hex(content); }

// A session copy replaced by a FIFO or a link to a device would block the upload or never end; a
// copy or session folder replaced by a link would upload whatever it points to.
Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    auto file = open_input_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    return platform::read_open_file(*file, platform::longest_line());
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
