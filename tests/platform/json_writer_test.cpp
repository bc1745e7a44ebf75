/*
 * Compares the JSON text that the writer, the string escaper and the value serializer append to a
 * string with fixed literals and with nlohmann's own dump. Parsed input goes through simdjson or
 * nlohmann first and is then written back, so the tests also pin down key order, repeated keys and
 * the nesting bound. Errors met while writing do not surface at the failing call; the tests read
 * them from the writer's status afterwards. When an outlet is attached, the complete text is what
 * the outlet took followed by what is still in the buffer.
 */
#include "platform/json_writer.h"

#include <gtest/gtest.h>
#include <simdjson.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace sessalink::platform {
namespace {

std::string written_string(std::string_view text) {
    std::string out;
    EXPECT_TRUE(append_json_string(out, text));
    return out;
}

std::string written_simdjson(std::string_view text) {
    // The parsed element points into memory the parser owns, so the parser has to stay in scope
    // until the element has been written.
    simdjson::dom::parser parser;
    simdjson::padded_string padded(text);
    simdjson::dom::element element;
    EXPECT_EQ(parser.parse(padded).get(element), simdjson::SUCCESS) << text;
    auto written = write_json(element);
    EXPECT_TRUE(written) << written.error();
    return written.value_or("");
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControls) {
    struct Case {
        std::string_view text;
        std::string_view json;
    };
    // The case with a NUL gives its length explicitly, because a view made from the bare literal
    // would end at that NUL. Slash, DEL and UTF-8 text are expected unescaped.
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"a\nb\tc\x1f/\xc3\xa9", R"("a\nb\tc\u001f/é")"},
        {"\b\f\r", R"("\b\f\r")"},
        {std::string_view("\0\x01\x7f", 3), "\"\\u0000\\u0001\x7f\""},
        {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
        // Long enough to cross the eight-byte fast path on both sides of the escape.
        {"0123456789abcdef\"0123456789abcdef", R"("0123456789abcdef\"0123456789abcdef")"},
        {"\xe2\x82\xac\xf0\x9f\x98\x80 \x1b[0m", R"("€😀 \u001b[0m")"},
    };
    for (const auto& c : cases) EXPECT_EQ(written_string(c.text), c.json) << c.json;
}

TEST(JsonWriter, EscapesLikeNlohmannAtEveryPosition) {
    // Pieces of every kind, joined into texts long enough to cross several
    // sixteen-byte blocks with the special bytes at shifting offsets.
    const std::string_view pieces[] = {
        "a", "\"", "\\", "\n", "\x01", "\x1f", " ", "\x7f", "\xc3\xa9", "\xf0\x9f\x98\x80", "/"};
    // A fixed seed gives the same texts on each run, so the round number printed with a failure is
    // enough to reproduce it. The unsigned arithmetic wraps by definition.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // Gives 0 to 59 pieces, so the empty string is covered and each count comes up five times
        // in 300 rounds.
        const int count = round % 60;
        for (int i = 0; i < count; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The upper bits choose the piece, since the lowest bits of such a generator repeat
            // after very few steps.
            text += pieces[(seed >> 16) % std::size(pieces)];
        }
        EXPECT_EQ(written_string(text), nlohmann::json(text).dump()) << round;
    }
}

TEST(JsonWriter, RejectsInvalidUtf8AndLeavesTheBufferAlone) {
    // Starts non-empty, so that both a leftover part of the rejected string and a wrongly cleared
    // buffer would show.
    std::string out = "x";
    EXPECT_EQ(append_json_string(out, "bad \xff byte").error(), "string is not valid UTF-8");
    EXPECT_EQ(out, "x");

    std::string line;
    JsonWriter writer(line);
    writer.begin_object();
    writer.member("ok", "fine");
    // A lead byte without its continuation byte: the string ends in the middle of a character.
    writer.member("bad", "\xc3");
    // Writing goes on after the failure, and the status must still hold the first error.
    writer.end_object();
    EXPECT_EQ(writer.status().error(), "string is not valid UTF-8");
}

TEST(JsonWriter, NumbersAreWrittenAsNlohmannWritesThem) {
    const double doubles[] = {
        0.0,       -0.0, 1.0, 0.1, 1.5, -2.25, 1e21, 1e-7, 123456789.125, 5e-324, std::numeric_limits<double>::max(),
        1.0 / 3.0, 100.0};
    for (double d : doubles) {
        std::string out;
        JsonWriter(out).number(d);
        // Comparing text rather than values tells -0.0 from 0.0, which are equal as doubles.
        EXPECT_EQ(out, nlohmann::json(d).dump());
    }
    struct Fixed {
        double value;
        std::string_view json;
    };
    // Literals fix the format independently of nlohmann: a whole number keeps its ".0", exponents
    // have at least two digits, and infinity and NaN, which JSON cannot express, become null.
    const Fixed fixed[] = {{1.0, "1.0"},
                           {0.1, "0.1"},
                           {1e21, "1e+21"},
                           {1e-7, "1e-07"},
                           {std::numeric_limits<double>::infinity(), "null"},
                           {std::nan(""), "null"}};
    for (const auto& f : fixed) {
        std::string out;
        JsonWriter(out).number(f.value);
        EXPECT_EQ(out, f.json);
    }

    std::string out;
    JsonWriter writer(out);
    writer.begin_array();
    // No single 64-bit type holds both this value and the next; passed through a signed type, the
    // unsigned maximum would come out as -1.
    writer.integer(std::numeric_limits<std::int64_t>::min());
    writer.integer(std::numeric_limits<std::uint64_t>::max());
    writer.integer(std::uint32_t{4294967295u});
    writer.integer(0);
    writer.end_array();
    EXPECT_EQ(out, "[-9223372036854775808,18446744073709551615,4294967295,0]");
}

TEST(JsonWriter, PlacesCommasBetweenMembersAndElements) {
    // Text already in the buffer must neither be overwritten nor cause a comma before the opening
    // brace.
    std::string out = "prefix ";
    JsonWriter writer(out);
    writer.begin_object();
    writer.member("a", 1);
    writer.key("list");
    writer.begin_array();
    writer.begin_object();
    writer.end_object();
    writer.begin_array();
    writer.end_array();
    writer.null();
    // Raw text is copied as it stands but still counts as an element, so it gets the comma after
    // null.
    writer.raw(R"({"r":1})");
    writer.end_array();
    writer.member("t", true);
    writer.member("s", std::string("x"));
    writer.end_object();
    ASSERT_TRUE(writer.status());
    EXPECT_EQ(out, R"(prefix {"a":1,"list":[{},[],null,{"r":1}],"t":true,"s":"x"})");
}

TEST(JsonWriter, FreeFormObjectsComeOutInByteOrder) {
    struct Case {
        std::string_view input;
        std::string_view json;
    };
    // Keys sort by their bytes: "B" (0x42), "_" (0x5F), "a" (0x61), "aa", "b", then "é" (0xC3).
    // Arrays keep their order, while objects inside them are sorted too.
    const Case cases[] = {
        {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {R"({"b":{"z":[{"y":1,"x":2}],"a":null},"B":true,"_":1,"é":0,"aa":"","a":1.5})",
         R"({"B":true,"_":1,"a":1.5,"aa":"","b":{"a":null,"z":[{"x":2,"y":1}]},"é":0})"},
        {R"([3,"s",false,{},[],-1,18446744073709551615,2.50])", R"([3,"s",false,{},[],-1,18446744073709551615,2.5])"},
        {R"("a\nb\u001f/\u00e9")", R"("a\nb\u001f/é")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written_simdjson(c.input), c.json) << c.input;
        EXPECT_EQ(write_json(nlohmann::json::parse(c.input)).value(), c.json) << c.input;
    }
}

// simdjson keeps repeated keys in its document, so dropping the earlier ones is left to the
// writing. The last value replaces the others whole, whatever their types, and the rule holds in
// nested objects as well.
TEST(JsonWriter, LaterOfTwoEqualKeysWins) {
    EXPECT_EQ(written_simdjson(R"({"k":1,"a":{"x":1,"x":2},"k":3,"k":{"last":true}})"),
              R"({"a":{"x":2},"k":{"last":true}})");
}

// Nesting built by nlohmann's own (iterative) parser; writing it must not overflow the stack.
TEST(JsonWriter, RefusesNestingDeeperThanItsBound) {
    auto nested = [](int depth, char open, char close, std::string_view inner) {
        return nlohmann::json::parse(std::string(depth, open) + std::string(inner) + std::string(depth, close));
    };
    auto at_bound = write_json(nested(JsonWriter::max_depth, '[', ']', "1"));
    ASSERT_TRUE(at_bound) << at_bound.error();
    // One opening and one closing bracket per level, plus the digit.
    EXPECT_EQ(at_bound->size(), 2 * JsonWriter::max_depth + 1);

    std::string objects;
    for (int i = 0; i < 30000; ++i) objects += "{\"d\":";
    objects += "null" + std::string(30000, '}');
    // Bound by reference because copying a nlohmann value recurses through its levels, which at
    // 30000 could itself exhaust the stack.
    for (const auto& deep : {nested(30000, '[', ']', "1"), nlohmann::json::parse(objects)}) {
        auto written = write_json(deep);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "value is nested too deeply to be written");
    }
}

// Takes the buffer whole each time, or fails once it has taken `fail_after` times.
class TestOutlet : public JsonOutlet {
public:
    Status take(std::string& buffer) override {
        // Fails before touching the buffer, so the refused piece stays there.
        if (takes_ == fail_after) return fail("disk full");
        ++takes_;
        largest = std::max(largest, buffer.size());
        taken += buffer;
        buffer.clear();
        return {};
    }

    std::string taken;
    std::size_t fail_after = std::numeric_limits<std::size_t>::max();
    std::size_t largest = 0;

private:
    std::size_t takes_ = 0;
};

// A long string reaches the outlet in pieces of a few tens of kilobytes, and what the outlet took
// and the buffer kept read as the text written without one; a short string stays in the buffer.
TEST(JsonWriter, HandsALongStringToItsOutletInPieces) {
    std::string text;
    while (text.size() < 1'000'000) text += "a \"quoted\" é, a tab\t and \x01 ";
    // Both writers run the same calls, so their output can be compared byte for byte.
    const auto write = [&](JsonWriter& writer) {
        writer.begin_object();
        writer.member("short", "s");
        writer.member("long", text);
        writer.key("parsed");
        writer.parsed_string(text);
        writer.end_object();
    };
    std::string whole;
    JsonWriter plain(whole);
    write(plain);
    ASSERT_TRUE(plain.status());

    std::string buffer;
    TestOutlet outlet;
    JsonWriter writer(buffer, outlet);
    write(writer);
    ASSERT_TRUE(writer.status());
    EXPECT_EQ(outlet.taken + buffer, whole);
    // Each 28-byte unit of the text is written as 36 bytes, so one long string alone gives about
    // 1.29 million bytes. Passing two million therefore takes both the plain and the parsed string
    // going through the outlet.
    EXPECT_GT(outlet.taken.size(), 2 * text.size());
    EXPECT_LT(outlet.largest, std::size_t{200'000});

    std::string short_buffer;
    TestOutlet unused;
    JsonWriter short_writer(short_buffer, unused);
    short_writer.string("short");
    EXPECT_EQ(short_buffer, "\"short\"");
    EXPECT_TRUE(unused.taken.empty());
}

TEST(JsonWriter, AnOutletsFailureEndsTheWriting) {
    std::string buffer;
    TestOutlet outlet;
    // Two pieces are taken and the third is refused.
    outlet.fail_after = 2;
    JsonWriter writer(buffer, outlet);
    writer.string(std::string(1'000'000, 'x'));
    EXPECT_EQ(writer.status().error(), "disk full");
    // Had the writer kept appending after the refusal, the buffer would have grown towards the
    // string's million bytes.
    EXPECT_LT(outlet.taken.size() + buffer.size(), std::size_t{200'000});
}

}  // namespace
}  // namespace sessalink::platform
