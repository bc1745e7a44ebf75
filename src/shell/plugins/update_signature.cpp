/*
 * Verifies minisign signatures with libsodium. The public key and the signature file are cut into
 * lines and decoded, and their key ids must agree before any cryptography runs. Then the signature
 * over the data is checked, followed by the global signature that ties the trusted comment to it.
 * A failure at any step refuses the data.
 */
#include "shell/plugins/update_signature.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace sessalink::shell {
namespace {

// Decoded bytes never outnumber the Base64 characters, so the text's size is enough room. Spaces
// and line ends are skipped; with no end pointer given, any other stray character makes the
// decoding fail.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    std::vector<unsigned char> out(text.size());
    size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// Splits at line feeds and drops a carriage return before them. A final line feed adds no empty
// line, but empty lines in between are kept, so line positions hold.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return out;
}

struct PublicKey {
    std::array<unsigned char, 8> id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

// The outer Base64 wraps a text of two lines, a comment and the key. The key line decodes to 42
// bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key.
Result<PublicKey> read_public_key(std::string_view block_base64) {
    auto block = from_base64(block_base64);
    if (!block) return fail("Update public key is not valid Base64");
    std::string text(block->begin(), block->end());
    auto parts = lines(text);
    if (parts.size() < 2) return fail("Update public key is malformed");
    auto raw = from_base64(parts[1]);
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return fail("Update public key is malformed");
    PublicKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return key;
}

}  // namespace

Status verify_update_signature(std::string_view data, std::string_view signature_file,
                               std::string_view public_key_block_base64) {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) return fail("Signature check unavailable");
    auto key = read_public_key(public_key_block_base64);
    if (!key) return fail(key.error());
    auto parts = lines(signature_file);
    // The four lines are an untrusted comment, the signature, the trusted comment and the global
    // signature. The first is never checked.
    if (parts.size() < 4 || !parts[2].starts_with("trusted comment: ")) return fail("Update signature is malformed");
    auto signature = from_base64(parts[1]);
    auto global = from_base64(parts[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature itself.
    if (!signature || signature->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return fail("Update signature is malformed");
    if (!std::equal(key->id.begin(), key->id.end(), signature->begin() + 2))
        return fail("Update signature was made with another key");

    const unsigned char* sig = signature->data() + 10;
    // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself.
    const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
    const bool plain = (*signature)[0] == 'E' && (*signature)[1] == 'd';
    if (!prehashed && !plain) return fail("Update signature uses an unknown algorithm");
    // Declared outside the branch below because `message` may point into it until the check.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
    const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
    size_t message_length = data.size();
    if (prehashed) {
        crypto_generichash(digest.data(), digest.size(), message, message_length, nullptr, 0);
        message = digest.data();
        message_length = digest.size();
    }
    if (crypto_sign_verify_detached(sig, message, message_length, key->key.data()) != 0)
        return fail("Update signature does not match the package");

    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix: a comment of 20 characters makes a message of 84 bytes.
    const std::string_view comment = parts[2].substr(std::string_view("trusted comment: ").size());
    std::vector<unsigned char> signed_comment(sig, sig + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key->key.data()) != 0)
        return fail("Update signature's trusted comment does not verify");
    return {};
}

}  // namespace sessalink::shell
