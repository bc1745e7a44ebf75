/*
 * Generates a fresh Ed25519 key pair per signer and writes its public key and signatures as
 * minisign text. The constructor must succeed first, since it starts libsodium and fills the keys
 * that public_block() and sign() read. Both methods embed the same key id, which ties a signature
 * to its key.
 */
#pragma once

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>

namespace sessalink::shell {

inline std::string sodium_base64(const unsigned char* data, size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the terminating NUL, which is dropped here: 3 input bytes reserve
    // 5 characters and leave 4.
    out.resize(out.size() - 1);
    return out;
}

inline std::string sodium_base64(const std::string& text) {
    return sodium_base64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// A key pair and signer in the minisign formats, made at test time.
struct MinisignSigner {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;
    // Fixed for every signer, so two signers differ in their keys but not in their id.
    std::array<unsigned char, 8> id{1, 2, 3, 4, 5, 6, 7, 8};

    MinisignSigner() {
        // A repeated sodium_init() returns 1, so a second signer in the same process passes this
        // check.
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
        crypto_sign_keypair(pk.data(), sk.data());
    }

    // Base64 of the public-key file, the form the manifest holds.
    std::string public_block() const {
        // The tag, id and key make 2 + 8 + 32 = 42 bytes, or 56 base64 characters.
        std::string raw = "Ed";
        raw.append(reinterpret_cast<const char*>(id.data()), id.size());
        raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
        // Encoded twice: the key line first, then the whole two-line file.
        return sodium_base64("untrusted comment: minisign public key\n" + sodium_base64(raw) + "\n");
    }

    // The text of a ".minisig" file for `data`.
    std::string sign(const std::string& data, bool prehashed = true, const std::string& comment = "timestamp:1") const {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
        const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
        size_t length = data.size();
        // Prehashing signs the 64-byte BLAKE2b digest in place of the data itself.
        if (prehashed) {
            crypto_generichash(digest.data(), digest.size(), message, length, nullptr, 0);
            message = digest.data();
            length = digest.size();
        }
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, message, length, sk.data());
        // The tag tells a verifier which form was signed, so it must follow the same flag as the
        // hashing above.
        std::string line = prehashed ? "ED" : "Ed";
        line.append(reinterpret_cast<const char*>(id.data()), id.size());
        line.append(reinterpret_cast<const char*>(signature), sizeof signature);
        // The second signature covers the raw first signature followed by the trusted comment, so
        // changing either one invalidates it.
        std::string global_input(reinterpret_cast<const char*>(signature), sizeof signature);
        global_input += comment;
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                             global_input.size(), sk.data());
        return "untrusted comment: signature\n" + sodium_base64(line) + "\ntrusted comment: " + comment + "\n" +
               sodium_base64(global, sizeof global) + "\n";
    }
};

}  // namespace sessalink::shell
