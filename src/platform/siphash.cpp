/*
 * Folds a byte string into a four-word state, eight bytes at a time, then mixes that state further
 * and xors its words into one. Nothing is kept between calls, so equal bytes give equal hashes.
 */
#include "platform/siphash.h"

#include <bit>
#include <cstring>

namespace sessalink::platform {
namespace {

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t word) {
        v3 ^= word;
        round();
        v0 ^= word;
    }
};

// Shifting the bytes into place gives the same word on hosts of either byte order, and the
// unsigned cast keeps bytes above 0x7f from sign-extending over the others. `count` is at most 8.
std::uint64_t load_le64(const char* bytes, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return word;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
    SipState state;  // keys are zero, so the initial constants stand unchanged
    std::size_t full = bytes.size() / 8 * 8;
    for (std::size_t offset = 0; offset < full; offset += 8) state.compress(load_le64(bytes.data() + offset, 8));
    std::uint64_t last = load_le64(bytes.data() + full, bytes.size() - full);
    // At most seven bytes are left over, so the top byte is free for the length modulo 256.
    last |= static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
    state.compress(last);
    state.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}  // namespace sessalink::platform
