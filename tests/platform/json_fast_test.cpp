/*
 * Checks the quick JSON parser against the strict one, first on a few lines with known answers,
 * then by giving both the same text and requiring the same outcome. expect_tiers_agree does that
 * comparison for a list of edge cases and for up to 20000 documents from Generator, two in three
 * of them damaged. One FastParser serves a whole test, so good lines follow refused ones on the
 * same parser, and state left over from a failure would show as a disagreement.
 */
#include "platform/json_fast.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/json_read.h"

namespace sessalink::platform::json {
namespace {

using namespace std::string_literals;

TEST(FastParser, ReadsALineIntoAnElement) {
    FastParser parser;
    auto element = parser.parse(R"({"type":"user","n":[1,2.5,-3],"ok":true})");
    ASSERT_TRUE(element) << element.error();
    EXPECT_EQ(std::string_view((*element)["type"]), "user");
    EXPECT_EQ(int64_t((*element)["n"].at(2)), -3);

    // A buffer with padding after the line is read in place.
    std::string buffer = "{\"a\":1}\n{\"a\":2}" + std::string(simdjson::SIMDJSON_PADDING, ' ');
    // The first line and its line feed take 8 bytes, so the view starts at the second object,
    // which is 7 bytes long. The last argument is the room from there to the end of the buffer, 7
    // plus the padding that simdjson may read beyond the text.
    auto second = parser.parse(simdjson::padded_string_view(buffer.data() + 8, 7, buffer.size() - 8));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(uint64_t((*second)["a"]), 2u);
}

TEST(FastParser, NamesARejectedLineAsTheStrictReaderDoes) {
    FastParser parser;
    EXPECT_EQ(parser.parse(R"({"a":1,})").error(), "trailing comma at line 1 column 8");
    EXPECT_EQ(parser.parse("{\"a\":\"\xff\"}").error(), "invalid unicode code point at line 1 column 8");
    EXPECT_EQ(parser.parse("").error(), "EOF while parsing a value at line 1 column 0");
}

TEST(FastParser, ReadsNumbersAsTheStrictReaderDoes) {
    FastParser parser;
    // The first number is 2^64, one above the largest unsigned 64-bit integer, and the second is
    // one below the smallest signed one. Neither fits an integer, so both must come out as doubles
    // and not be refused.
    auto element = parser.parse(R"({"big":18446744073709551616,"low":-9223372036854775809})");
    ASSERT_TRUE(element) << element.error();
    EXPECT_TRUE((*element)["big"].is_double());
    EXPECT_DOUBLE_EQ(double((*element)["big"]), 18446744073709551616.0);
    EXPECT_DOUBLE_EQ(double((*element)["low"]), -9223372036854775809.0);

    // An integer would lose the sign of zero, so -0 has to become the double -0.0. The date also
    // contains -0, but inside a string, and must stay as it is.
    auto zero = parser.parse(R"({"t":"2024-06-01","z":[-0,-0.0,-0e1]})");
    ASSERT_TRUE(zero) << zero.error();
    EXPECT_EQ(simdjson::minify(*zero), R"({"t":"2024-06-01","z":[-0.0,-0.0,-0.0]})");
}

// Both tiers must accept and reject the same lines; a rejected line carries the
// strict message, an accepted one the same value.
void expect_tiers_agree(FastParser& fast, const std::string& line) {
    auto strict = parse(line);
    auto quick = fast.parse(line);
    // A failed ASSERT leaves this function and not the test that called it, so a caller's loop
    // goes on unless it looks for failures itself.
    ASSERT_EQ(bool(strict), bool(quick)) << ::testing::PrintToString(line)
                                         << "\nstrict: " << (strict ? strict->dump() : strict.error())
                                         << "\nfast: " << (quick ? simdjson::minify(*quick) : quick.error());
    // A refused line has no value, so its message is the last thing to compare. For an accepted
    // one, nlohmann parses the quick tier's output again, which sorts the members and keeps the
    // last of a repeated key, so both dumps have the same form.
    if (!strict) {
        EXPECT_EQ(quick.error(), strict.error()) << ::testing::PrintToString(line);
        return;
    }
    // Compared as written, so that an integer read as a double (or -0 as 0) shows.
    EXPECT_EQ(nlohmann::json::parse(simdjson::minify(*quick)).dump(), strict->dump()) << ::testing::PrintToString(line);
}

TEST(TierAgreement, OnEdgeCases) {
    FastParser fast;
    // The s suffix keeps NUL bytes; without it the text {} followed by NUL would shrink to plain
    // {}. Nesting is tried at 127 and 128 levels, with arrays alone and with an outer object that
    // adds one level to 126 or 127 arrays.
    const std::vector<std::string> lines = {
        "{}",
        "[]",
        "0",
        "-0",
        "1.5e3",
        "1E-2",
        "-1.0e+2",
        "1e400",
        "-1e400",
        "1e-400",
        "01",
        "1.",
        ".5",
        "-",
        "+1",
        "0x10",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "123456789012345678901234567890",
        "1.7976931348623157e308",
        "4.9e-324",
        "true",
        "false",
        "null",
        "tru",
        "nul",
        "True",
        "NaN",
        "Infinity",
        "\"\"",
        "\"a",
        "\"\\u00e9\"",
        "\"\\ud83d\\ude00\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"\\x\"",
        "\"\\u12\"",
        "\"a\x01\"",
        "\"a\x7f\"",
        "\"\xff\"",
        "\"\xc3\xa9\"",
        "\"\xed\xa0\x80\"",
        "\xEF\xBB\xBF{}",
        " {} ",
        "\t[1,\r\n2]",
        "{} x",
        "1 2",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{1:2}",
        "{\"a\":1,\"a\":2}",
        "[1 2]",
        "{\"a\":1\"b\":2}",
        "[,]",
        "[",
        "{",
        "{\"a\"",
        "{\"a\":",
        "\x0c{}",
        "{}\x0c",
        "\x00"s,
        "{}\x00"s,
        "[\"\x00\"]"s,
        std::string(127, '[') + std::string(127, ']'),
        std::string(128, '[') + std::string(128, ']'),
        "[" + std::string(200, '{'),
        "{\"k\":" + std::string(126, '[') + std::string(126, ']') + "}",
        "{\"k\":" + std::string(127, '[') + std::string(127, ']') + "}",
        "[-0]",
        "{\"a\":-0}",
        "\"x-0\"",
    };
    for (const auto& line : lines) expect_tiers_agree(fast, line);
}

// Random documents, some of them damaged, from a fixed seed.
class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    std::string document() {
        std::string out;
        value(out, 0);
        return out;
    }

    // The result may still be valid JSON, for instance when the edit removes a space. That does no
    // harm, as the tiers are compared with each other and not with a fixed outcome.
    std::string damaged(std::string text) {
        static const std::string alphabet = "{}[]\",:\\ 0123456789eE.+-tfnlu\x01\x7f\xff\xc3\xa9\t\r\n";
        const int edits = 1 + pick(3);
        // An edit can empty the text by cutting it at 0 or erasing its last byte. pick(0) would
        // then ask for the range 0 to -1, which the distribution doesn't allow.
        for (int i = 0; i < edits && !text.empty(); ++i) {
            std::size_t at = pick(static_cast<int>(text.size()));
            switch (pick(4)) {
                case 0: text.erase(at, 1); break;
                case 1: text.insert(text.begin() + at, alphabet[pick(static_cast<int>(alphabet.size()))]); break;
                case 2: text[at] = alphabet[pick(static_cast<int>(alphabet.size()))]; break;
                default: text.resize(at); break;
            }
        }
        return text;
    }

private:
    // Gives 0 to n - 1, so n must be at least 1. The standard leaves the distribution's algorithm
    // open, so one seed can give different documents with different standard libraries.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    void space(std::string& out) {
        static const char* spaces[] = {"", "", "", " ", "\n", "\t", "\r\n "};
        out += spaces[pick(7)];
    }

    void value(std::string& out, int depth) {
        space(out);
        // Beyond depth 4 the choice stops at case 4, and cases 0 to 4 hold no containers. This
        // ends the recursion: with the outermost value at depth 0, at most five containers nest.
        switch (pick(depth > 4 ? 5 : 7)) {
            case 0: out += pick(2) ? "true" : "null"; break;
            case 1: number(out); break;
            case 2:
            case 3:
            case 4: string(out); break;
            case 5: {
                out += '[';
                int n = pick(4);
                for (int i = 0; i < n; ++i) {
                    if (i) out += ',';
                    value(out, depth + 1);
                }
                space(out);
                out += ']';
                break;
            }
            default: {
                out += '{';
                int n = pick(4);
                for (int i = 0; i < n; ++i) {
                    if (i) out += ',';
                    space(out);
                    string(out);
                    space(out);
                    out += ':';
                    value(out, depth + 1);
                }
                space(out);
                out += '}';
            }
        }
        space(out);
    }

    void number(std::string& out) {
        // The argument of pick below must equal the length of this table. 9007199254740993 is 2^53
        // + 1, which a double can't hold, so an integer read through a double would show.
        static const char* numbers[] = {"0",
                                        "-0",
                                        "7",
                                        "-12",
                                        "3.25",
                                        "1e5",
                                        "2E-3",
                                        "-0.5e+2",
                                        "9007199254740993",
                                        "18446744073709551615",
                                        "18446744073709551616",
                                        "-9223372036854775809",
                                        "1e308",
                                        "2e-308",
                                        "123456789.123456789"};
        out += numbers[pick(15)];
    }

    void string(std::string& out) {
        // Each piece is valid inside a string by itself, so any sequence of them is too; that is
        // why the surrogate pair is a single piece. With at most three pieces, keys are short
        // enough to repeat within an object.
        static const char* pieces[] = {
            "a",   "key", "é", "😀", "\\n", "\\\"", "\\\\", "\\/", "\\u0041", "\\u00e9", "\\ud83d\\ude00",
            "\\t", " ",   "b"};
        out += '"';
        int n = pick(4);
        for (int i = 0; i < n; ++i) out += pieces[pick(14)];
        out += '"';
    }

    std::mt19937 random_;
};

TEST(TierAgreement, OnGeneratedDocuments) {
    FastParser fast;
    Generator generator(20240611);
    for (int i = 0; i < 20000; ++i) {
        std::string document = generator.document();
        expect_tiers_agree(fast, i % 3 == 0 ? document : generator.damaged(document));
        // HasFailure also sees failures raised inside expect_tiers_agree. Without the break, one
        // fault could be printed thousands of times.
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace sessalink::platform::json
