/*
 * Checks the digest, Base64, gzip, UUID and SipHash helpers against fixed values and round trips.
 * The decoders are also given malformed or damaged input, which they must refuse instead of
 * returning partial data.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/digest.h"
#include "platform/gzip.h"
#include "platform/siphash.h"
#include "platform/uuid.h"

namespace sessalink::platform {
namespace {

TEST(Digest, KnownVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("/home/user/project"), "90722f2638004be06d790eaac9ac1f8a");
}

TEST(Base64, RoundTripsEveryPaddingLength) {
    struct Case {
        std::string bytes, text;
    };
    // Lengths of one, two and three bytes give two, one and no padding characters. The last case
    // passes its length explicitly because a C string would end at the leading zero byte.
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{std::string("\0\xff\x10", 3), "AP8Q"}}) {
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        auto decoded = base64_decode(c.text);
        ASSERT_TRUE(decoded) << c.text;
        EXPECT_EQ(*decoded, c.bytes);
    }
}

TEST(Base64, RefusesMalformedText) {
    // Decoding is strict: padding must be complete and at the end, line breaks and spaces are not
    // skipped, and the URL alphabet's - and _ are refused.
    for (const char* text : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9", "Zm-_", "=Zg="}) {
        EXPECT_FALSE(base64_decode(text)) << text;
    }
}

TEST(Gzip, FixedHeaderAndRoundTrip) {
    std::string input(100000, 'x');
    // Changing every seventh byte keeps the input from being one long run of the same letter.
    for (std::size_t i = 0; i < input.size(); i += 7) input[i] = static_cast<char>(i % 251);
    auto compressed = gzip_compress(input);
    ASSERT_TRUE(compressed);
    ASSERT_GE(compressed->size(), 10u);
    // The header carries no file name and a zero modification time, so it does not vary with the
    // clock.
    EXPECT_EQ(compressed->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    auto restored = gzip_decompress(*compressed);
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, input);

    auto empty = gzip_compress("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(gzip_decompress(*empty).value(), "");
}

TEST(Gzip, RefusesDamagedInput) {
    auto compressed = gzip_compress("some text that compresses").value();
    EXPECT_FALSE(gzip_decompress(compressed.substr(0, compressed.size() / 2)));
    EXPECT_FALSE(gzip_decompress("not gzip at all"));
    std::string flipped = compressed;
    // A gzip stream ends with four bytes of CRC and four of length, so the sixth byte from the end
    // lies inside the CRC. The compressed data is intact, and only the checksum comparison can
    // catch this.
    flipped[flipped.size() - 6] ^= 0x55;  // damages the CRC
    EXPECT_FALSE(gzip_decompress(flipped));
}

TEST(Uuid, VersionFourShapeAndFresh) {
    std::string a = uuid_v4(), b = uuid_v4();
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[8], '-');
    EXPECT_EQ(a[14], '4');
    // Position 19 holds the variant digit, which for this kind of UUID is 8, 9, a or b; position
    // 14 holds the version.
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    EXPECT_EQ(a.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(SipHash13, ZeroKeyVectors) {
    EXPECT_EQ(siphash13(""), 0xd1fba762150c532cULL);
    // Length is mixed in: a trailing zero byte changes the hash.
    EXPECT_NE(siphash13(std::string("abcdefgh")), siphash13(std::string("abcdefgh\0", 9)));
}

}  // namespace
}  // namespace sessalink::platform
