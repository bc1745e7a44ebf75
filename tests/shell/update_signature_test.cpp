/*
 * Checks a signature verifier against a signer that makes its own key and signatures in memory.
 * Genuine signatures must pass with either value of the signer's second argument. Then a table of
 * altered data, keys and signature texts must each be refused against that same public block.
 */
#include "shell/plugins/update_signature.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/minisign_signer.h"

namespace sessalink::shell {
namespace {

TEST(UpdateSignatureTest, AcceptsOnlyPackagesSignedByTheKey) {
    const MinisignSigner signer;
    const std::string package = "package bytes";
    EXPECT_TRUE(verify_update_signature(package, signer.sign(package, true), signer.public_block()));
    EXPECT_TRUE(verify_update_signature(package, signer.sign(package, false), signer.public_block()));

    struct Case {
        const char* what;
        std::string data, signature;
    };
    std::string forged_comment = signer.sign(package, true);
    // The edit keeps the length. If the text were missing, replace would throw, so this case
    // cannot go on with an unedited signature.
    forged_comment.replace(forged_comment.find("timestamp:1"), 11, "timestamp:2");
    MinisignSigner same_id_other_key;
    const std::vector<Case> refused{
        {"tampered package", package + "!", signer.sign(package, true)},
        {"other key", package, same_id_other_key.sign(package, true)},
        {"edited trusted comment", package, forged_comment},
        {"no signature", package, ""},
        {"garbage", package, "untrusted comment: x\n!!!\ntrusted comment: y\n!!!\n"},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(verify_update_signature(c.data, c.signature, signer.public_block())) << c.what;
}

}  // namespace
}  // namespace sessalink::shell
