/*
 * Hashes a byte view in one OpenSSL call and spells the result in hexadecimal. The two public
 * functions differ only in the algorithm they hand to the shared helper.
 */
#include "platform/digest.h"

#include <array>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace sessalink::platform {
namespace {

std::string to_hex(const unsigned char* data, unsigned int size) {
    static constexpr char digits[] = "0123456789abcdef";
    // Two digits per byte, high half first: 0xa7 becomes "a7".
    std::string text(size * 2, '0');
    for (unsigned int i = 0; i < size; ++i) {
        text[2 * i] = digits[data[i] >> 4];
        text[2 * i + 1] = digits[data[i] & 0x0f];
    }
    return text;
}

std::string digest_hex(const EVP_MD* algorithm, std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    // EVP_Digest only fails on allocation failure, which we treat like any other out-of-memory.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, algorithm, nullptr) != 1) {
        throw std::bad_alloc();
    }
    // Only the bytes OpenSSL wrote are spelled out: 32 for SHA-256 give 64 digits.
    return to_hex(digest.data(), size);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) { return digest_hex(EVP_sha256(), bytes); }

std::string md5_hex(std::string_view bytes) { return digest_hex(EVP_md5(), bytes); }

}  // namespace sessalink::platform
