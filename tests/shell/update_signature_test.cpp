#include "shell/plugins/update_signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>

namespace sessalink::shell {
namespace {

std::string base64(const unsigned char* data, size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string base64(const std::string& text) { return base64(reinterpret_cast<const unsigned char*>(text.data()), text.size()); }

// A key pair and signer in the minisign formats, made at test time.
struct Signer {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;
    std::array<unsigned char, 8> id{1, 2, 3, 4, 5, 6, 7, 8};

    Signer() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk.data(), sk.data());
    }

    std::string public_block() const {
        std::string raw = "Ed";
        raw.append(reinterpret_cast<const char*>(id.data()), id.size());
        raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
        return base64("untrusted comment: minisign public key\n" + base64(raw) + "\n");
    }

    std::string sign(const std::string& data, bool prehashed, const std::string& comment = "timestamp:1") const {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
        const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
        size_t length = data.size();
        if (prehashed) {
            crypto_generichash(digest.data(), digest.size(), message, length, nullptr, 0);
            message = digest.data();
            length = digest.size();
        }
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, message, length, sk.data());
        std::string line = prehashed ? "ED" : "Ed";
        line.append(reinterpret_cast<const char*>(id.data()), id.size());
        line.append(reinterpret_cast<const char*>(signature), sizeof signature);
        std::string global_input(reinterpret_cast<const char*>(signature), sizeof signature);
        global_input += comment;
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                             global_input.size(), sk.data());
        return "untrusted comment: signature\n" + base64(line) + "\ntrusted comment: " + comment + "\n" +
               base64(global, sizeof global) + "\n";
    }
};

TEST(UpdateSignatureTest, AcceptsOnlyPackagesSignedByTheKey) {
    const Signer signer, stranger;
    const std::string package = "package bytes";
    EXPECT_TRUE(verify_update_signature(package, signer.sign(package, true), signer.public_block()));
    EXPECT_TRUE(verify_update_signature(package, signer.sign(package, false), signer.public_block()));

    struct Case {
        const char* what;
        std::string data, signature;
    };
    std::string forged_comment = signer.sign(package, true);
    forged_comment.replace(forged_comment.find("timestamp:1"), 11, "timestamp:2");
    Signer same_id_other_key;
    const std::vector<Case> refused{
        {"tampered package", package + "!", signer.sign(package, true)},
        {"other key", package, same_id_other_key.sign(package, true)},
        {"edited trusted comment", package, forged_comment},
        {"no signature", package, ""},
        {"garbage", package, "untrusted comment: x\n!!!\ntrusted comment: y\n!!!\n"},
    };
    for (const auto& c : refused) EXPECT_FALSE(verify_update_signature(c.data, c.signature, signer.public_block())) << c.what;
}

}  // namespace
}  // namespace sessalink::shell
