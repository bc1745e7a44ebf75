#include "platform/json_special_bytes.h"

#include <gtest/gtest.h>

#include <string>

using sessalink::platform::next_json_special_byte;

// Each kind of byte that ends a plain run is found at every place in and around a block of
// sixteen, and bytes that only look near one (DEL, UTF-8, a space) are passed over.
TEST(JsonSpecialBytes, FindsTheFirstQuoteBackslashOrControlByte) {
    const std::string plain = "abc \x7F\xC3\xA9~!" + std::string(40, 'p');
    for (const char special : {'"', '\\', '\0', '\n', '\x1F'}) {
        for (std::size_t at = 0; at < plain.size(); ++at) {
            std::string text = plain;
            text[at] = special;
            text += '"';  // a later one is never the first
            EXPECT_EQ(next_json_special_byte(text, 0), at) << int(special) << " at " << at;
            EXPECT_EQ(next_json_special_byte(text, at + 1), text.size() - 1) << int(special) << " at " << at;
        }
    }
    for (std::size_t from = 0; from <= plain.size(); ++from)
        EXPECT_EQ(next_json_special_byte(plain, from), plain.size()) << "from " << from;
}
