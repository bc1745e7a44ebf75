/*
 * Converts between bytes and padded Base64 through OpenSSL's block functions, adding a strict
 * check before decoding and trimming the padding bytes afterwards.
 */
#include "platform/base64.h"

#include <openssl/evp.h>

namespace sessalink::platform {
namespace {

bool is_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// EVP_DecodeBlock is lenient (spaces, missing padding); check the shape first.
bool is_padded_base64(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    // At most two '=' count as padding, so in "A===" the third one reaches the alphabet check and
    // is refused. Empty text passes and decodes to nothing.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    for (std::size_t i = 0; i + padding < text.size(); ++i) {
        if (!is_alphabet(text[i])) return false;
    }
    return true;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    // Each started group of 3 bytes takes 4 characters: 4 bytes give 4 * (6 / 3) = 8. The
    // terminating zero that EVP_EncodeBlock adds falls on the string's own terminator.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

Result<std::string> base64_decode(std::string_view text) {
    if (!is_padded_base64(text)) return fail("Invalid Base64 text");
    std::string bytes(3 * (text.size() / 4), '\0');
    int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) return fail("Invalid Base64 text");
    // EVP_DecodeBlock counts padding as zero bytes.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // For "TQ==" the decoder reports 3 bytes, and removing 2 for the padding leaves the single
    // real one.
    bytes.resize(static_cast<std::size_t>(written) - padding);
    return bytes;
}

}  // namespace sessalink::platform
