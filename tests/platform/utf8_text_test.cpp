#include "platform/utf8_text.h"

#include <gtest/gtest.h>

namespace sessalink::platform {
namespace {

TEST(ToValidUtf8, ReplacesEachMaximalInvalidPrefixOnce) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string expected;
    };
    for (const auto& [bytes, expected] : std::initializer_list<Case>{
             {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
             {"\x80x", r + "x"},                   // a stray continuation byte
             {"\xC0\xAF", r + r},                  // a lead byte that only starts overlong forms
             {"\xE2\x82", r},                      // cut short at the end: one replacement
             {"\xE2\x82x", r + "x"},               // cut short before an ASCII byte
             {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
             {"\xED\xA0\x80", r + r + r},          // a surrogate
             {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
         }) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(to_valid_utf8(bytes), expected);
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(bytes)));
    }
}

}  // namespace
}  // namespace sessalink::platform
