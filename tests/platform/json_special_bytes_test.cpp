#include "platform/json_special_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using sessalink::platform::next_json_special_byte;
using sessalink::platform::next_json_string_stop;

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

// A string's two-byte escapes are passed over; it stops at the quote that ends it, at a control
// character, and at a backslash whose escape the caller must read itself (\u, a wrong one, none).
TEST(JsonSpecialBytes, StringStopsPassOverShortEscapesOnly) {
    std::string dense;
    for (int i = 0; i < 50; ++i) dense += R"(x\"\t\\\/)";
    const std::vector<std::pair<std::string, std::size_t>> cases{
        {R"(ab\"cd"e)", 6}, {R"(ab\\"e)", 4},  {R"(a\u0041")", 1}, {R"(a\x")", 1},
        {"a\\", 1},         {"a\\n\x01\"", 3}, {"abc", 3},         {dense + "\"", dense.size()},
    };
    for (const auto& [text, stop] : cases) EXPECT_EQ(next_json_string_stop(text, 0), stop) << text;
}
