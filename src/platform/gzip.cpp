/*
 * Compresses and expands whole buffers in memory with zlib. Both directions run the same loop: all
 * input is handed over at once, zlib fills a 16 KiB chunk, the filled part is appended, and this
 * repeats until zlib reports the end of the stream. ZStream owns zlib's state, so early error
 * returns release it too.
 */
#include "platform/gzip.h"

#include <array>

#include <fmt/format.h>
#include <zlib.h>

namespace sessalink::platform {
namespace {

// zlib packs two settings into one number: 15 is the largest window (32 KiB), and adding 16 asks
// for the gzip wrapper.
constexpr int gzip_window_bits = 15 + 16;
// Adding 32 makes inflate detect the wrapper itself, so zlib-wrapped data is accepted besides
// gzip.
constexpr int gzip_auto_window_bits = 15 + 32;

// Owns a z_stream for either direction.
class ZStream {
public:
    explicit ZStream(bool deflating) : deflating_(deflating) {}
    ~ZStream() {
        if (!initialised_) return;
        if (deflating_) deflateEnd(&stream_);
        else inflateEnd(&stream_);
    }
    ZStream(const ZStream&) = delete;
    ZStream& operator=(const ZStream&) = delete;

    int init() {
        int rc = deflating_
                     ? deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip_window_bits, 8, Z_DEFAULT_STRATEGY)
                     : inflateInit2(&stream_, gzip_auto_window_bits);
        // The destructor calls the matching end function only after a successful start.
        initialised_ = rc == Z_OK;
        return rc;
    }
    z_stream* get() { return &stream_; }

private:
    // Zeroed because zlib reads the allocator fields at the start; null selects its own allocator.
    z_stream stream_{};
    bool deflating_;
    bool initialised_ = false;
};

void set_input(z_stream* stream, std::string_view bytes) {
    // zlib's field is not const by default, but it only reads the input.
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream->avail_in = static_cast<uInt>(bytes.size());
}

}  // namespace

Result<std::string> gzip_compress(std::string_view bytes) {
    ZStream zs(true);
    if (zs.init() != Z_OK) return fail("Failed to start gzip compression");
    gz_header header{};
    header.os = 255;  // "unknown"; time, name and comment stay empty
    // Must come after init and before the first deflate. zlib keeps the pointer, so header has to
    // live through the loop.
    deflateSetHeader(zs.get(), &header);
    set_input(zs.get(), bytes);
    std::string output;
    std::array<char, 16384> chunk{};
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.get()->next_out = reinterpret_cast<Bytef*>(chunk.data());
        zs.get()->avail_out = static_cast<uInt>(chunk.size());
        // Z_FINISH says no more input follows; Z_OK then means the chunk was full and another
        // round is needed.
        rc = deflate(zs.get(), Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            return fail(fmt::format("gzip compression failed ({})", rc));
        }
        output.append(chunk.data(), chunk.size() - zs.get()->avail_out);
    }
    return output;
}

Result<std::string> gzip_decompress(std::string_view compressed) {
    ZStream zs(false);
    if (zs.init() != Z_OK) return fail("Failed to start gzip decompression");
    set_input(zs.get(), compressed);
    std::string output;
    std::array<char, 16384> chunk{};
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.get()->next_out = reinterpret_cast<Bytef*>(chunk.data());
        zs.get()->avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(zs.get(), Z_NO_FLUSH);
        // No progress with a fresh chunk and no input left means the stream stops before its end.
        // Empty input ends here too.
        if (rc == Z_BUF_ERROR && zs.get()->avail_in == 0) return fail("Truncated gzip data");
        if (rc != Z_OK && rc != Z_STREAM_END) {
            const char* detail = zs.get()->msg ? zs.get()->msg : "invalid data";
            return fail(fmt::format("Invalid gzip data: {}", detail));
        }
        output.append(chunk.data(), chunk.size() - zs.get()->avail_out);
    }
    return output;
}

}  // namespace sessalink::platform
