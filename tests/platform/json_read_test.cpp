/*
 * Pins down the strict JSON reader: which texts it takes, the values it yields, and the exact
 * wording and position of its errors. parse is tried on whole documents, read_members on chosen
 * members of one object, and Reader with RecordReader on typed fields. decode_entry is the sample
 * decoder; it runs over text through decode_text and over a parsed value through decode_value.
 * kRecordCases feeds both ways, so the reasons must agree, while the position appears for text
 * alone.
 */
#include "platform/json_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sessalink::platform::json {
namespace {

// gtest prints the parameter of a failed case. PrintTo gives it the escaped text, since some cases
// hold line feeds, control characters or broken UTF-8.
struct SyntaxCase {
    std::string text;
    std::string error;
    friend void PrintTo(const SyntaxCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.text); }
};

class StrictSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(StrictSyntax, NamesTheFaultAndWhereItStands) {
    auto parsed = parse(GetParam().text);
    // The dump is evaluated only when the assertion fails, which is when parsed does hold a value.
    ASSERT_FALSE(parsed) << parsed->dump();
    EXPECT_EQ(parsed.error(), GetParam().error);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Messages, StrictSyntax,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{" \n\t ", "EOF while parsing a value at line 2 column 2"},
        SyntaxCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        SyntaxCase{"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"[1,\n", "EOF while parsing a value at line 2 column 0"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"x", "expected value at line 1 column 1"}, SyntaxCase{"[1,,2]", "expected value at line 1 column 4"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"{,}", "key must be a string at line 1 column 2"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"{\n  \"a\": [1,\n  ]\n}", "trailing comma at line 3 column 3"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"[1] x", "trailing characters at line 1 column 5"},
        SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"trux", "expected ident at line 1 column 4"},
        SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"-a", "invalid number at line 1 column 2"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.x", "invalid number at line 1 column 3"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"[1e+]", "invalid number at line 1 column 5"}, SyntaxCase{"+1", "expected value at line 1 column 1"},
        SyntaxCase{"NaN", "expected value at line 1 column 1"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"[-1.5e999]", "number out of range at line 1 column 9"},
        SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"\"\\u12x4\"", "invalid escape at line 1 column 6"},
        SyntaxCase{"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        SyntaxCase{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        SyntaxCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        SyntaxCase{"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"{\"\xc3\":1}", "invalid unicode code point at line 1 column 4"},
        SyntaxCase{std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
        SyntaxCase{"[" + std::string(127, '{'), "key must be a string at line 1 column 3"}));

TEST(StrictParse, AcceptsNestingUpToTheLimit) {
    EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
    auto objects = std::string();
    // Objects and arrays count towards the same limit: 126 objects around one empty array make 127
    // levels, the deepest nesting accepted.
    for (int i = 0; i < 126; ++i) objects += "{\"k\":";
    objects += "[]" + std::string(126, '}');
    EXPECT_TRUE(parse(objects));
}

TEST(StrictParse, KeepsIntegersExactAndLaterKeysWin) {
    struct Case {
        std::string text;
        std::string dumped;
    };
    // Integers stay exact while they fit 64 bits: 9007199254740993, which a double would round to
    // 9007199254740992, comes back whole, while 18446744073709551616 becomes a double. Too small
    // differs from too large: 1e-400 turns into 0.0, but 1e400 is an error. Members come out
    // sorted because nlohmann's default object is an ordered map, and b holds 3, the later of its
    // two values.
    for (const auto& [text, dumped] : std::vector<Case>{
             {"9007199254740993", "9007199254740993"},
             {"18446744073709551615", "18446744073709551615"},
             {"18446744073709551616", "1.8446744073709552e+19"},
             {"-9223372036854775808", "-9223372036854775808"},
             {"-9223372036854775809", "-9.223372036854776e+18"},
             {"-0", "-0.0"},
             {"1e-400", "0.0"},
             {"5e-324", "5e-324"},
             {"0.1", "0.1"},
             {" {\"b\":1,\"a\":{\"y\":[true,null],\"x\":\"\\u00e9\\ud83d\\ude00\"},\"b\":3} ",
              "{\"a\":{\"x\":\"é😀\",\"y\":[true,null]},\"b\":3}"},
             {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
         }) {
        auto parsed = parse(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(parsed->dump(), dumped) << text;
    }
    // A dump doesn't show whether an integer is stored as signed or unsigned, so the type is asked
    // for here.
    EXPECT_TRUE(parse("9007199254740993")->is_number_unsigned());
    EXPECT_TRUE(parse("-5")->is_number_integer());
}

TEST(Utf8, WholeTextCheck) {
    EXPECT_TRUE(check_utf8("{\"a\":\"é\"}"));
    // Unlike the errors of parse, this one names no line or column.
    EXPECT_EQ(check_utf8("{\"a\":\"\xff\"}").error(), "stream did not contain valid UTF-8");
}

TEST(Describe, NamesFoundValues) {
    struct Case {
        nlohmann::json value;
        std::string description;
    };
    for (const auto& [value, description] : std::vector<Case>{
             {nullptr, "null"},
             {true, "boolean `true`"},
             {false, "boolean `false`"},
             {5, "integer `5`"},
             {-7, "integer `-7`"},
             {std::uint64_t{18446744073709551615u}, "integer `18446744073709551615`"},
             {2.5, "floating point `2.5`"},
             {1.0, "floating point `1.0`"},
             {-0.0, "floating point `-0.0`"},
             {1e15, "floating point `1000000000000000.0`"},
             {1e16, "floating point `1e16`"},
             {1.5e300, "floating point `1.5e300`"},
             {0.0001, "floating point `0.0001`"},
             {1e-7, "floating point `1e-7`"},
             {123.456, "floating point `123.456`"},
             {"x", "string \"x\""},
             {"a\"b\\c\nd\te\x01", "string \"a\\\"b\\\\c\\nd\\te\\u{1}\""},
             {"é", "string \"é\""},
             {nlohmann::json::array(), "sequence"},
             {nlohmann::json::object(), "map"},
         }) {
        EXPECT_EQ(describe(value), description);
    }
}

// A small record read the same way from text and from a parsed value.
struct Entry {
    bool enabled = false;
    // Empty both when the key is absent and when its value is null.
    std::optional<std::string> label;
    std::vector<std::string> tags;
};

Entry decode_entry(Reader& in) {
    Entry entry;
    // next returns the place of a key in this list, so the case numbers below and the argument of
    // require depend on its order. Unknown keys don't reach the switch. The name given here is
    // what a type error says it expected.
    RecordReader fields(in, "struct Entry", {"enabled", "label", "tags"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: entry.enabled = in.read_bool(); break;
            case 1: entry.label = in.read_optional_string(); break;
            case 2:
                // The argument supplies the words after "expected" in an error, as in "invalid
                // type: null, expected a sequence". Elements are read only when begin_array
                // returns true.
                if (in.begin_array("a sequence")) {
                    while (in.next_element()) entry.tags.push_back(in.read_string());
                }
                break;
        }
    }
    // Runs after the loop, since a key may come at any place in the object; {} is therefore
    // reported at its closing brace. An earlier fault stands: {"tags":7,"nothing":1} lacks enabled
    // too, yet the error is about the 7.
    fields.require({0});
    return entry;
}

TEST(RecordDecoding, ReadsFieldsAndSkipsUnknownKeys) {
    // 300 levels are more than parse accepts, so a skipped value is not held to that limit. 1e999
    // and a lone surrogate, errors in a value that is parsed, pass as well when skipped. Enabled
    // with a capital is an unknown key: if case were ignored, its 1 would fail as no boolean.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    auto entry = decode_text("{\"Enabled\":1,\"other\":{\"x\":" + deep +
                                 ",\"y\":1e999,\"z\":\"\\udc00\"},\"label\":\"a\",\"enabled\":true,"
                                 "\"tags\":[\"x\",\"y\"]}\n",
                             decode_entry);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_TRUE(entry->enabled);
    EXPECT_EQ(entry->label, "a");
    EXPECT_EQ(entry->tags, (std::vector<std::string>{"x", "y"}));

    auto no_label = decode_text("{\"enabled\":false,\"label\":null}", decode_entry);
    ASSERT_TRUE(no_label);
    EXPECT_FALSE(no_label->label);
}

TEST(ReadMembers, GivesTheListedMembersOfOneObject) {
    using Values = std::optional<std::vector<nlohmann::json>>;
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    // Values come back in the order of the names asked for, with null for an absent one: the first
    // case gives "x", null and [1]. A repeated key yields its last value, where RecordReader
    // reports a duplicate. A fault after the wanted member still gives nullopt and no partial
    // list.
    const struct {
        std::string name;
        std::string text;
        Values expected;
    } cases[] = {
        {"listed, missing and skipped", R"({"a":"x","skip":{"b":2},"c":[1]})", Values{{"x", nullptr, {1}}}},
        {"a repeated key: the last", R"({"a":1,"a":"late"})", Values{{"late", nullptr, nullptr}}},
        {"deep skipped nesting", "{\"x\":" + deep + ",\"a\":true} ", Values{{true, nullptr, nullptr}}},
        {"not an object", "[1]", std::nullopt},
        {"broken", R"({"a":1,)", std::nullopt},
        {"trailing text", R"({"a":1} x)", std::nullopt},
        {"invalid UTF-8 in a skipped string", "{\"skip\":\"\xFF\",\"a\":1}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_members(c.text, {"a", "b", "c"}), c.expected) << c.name;
}

// Long strings are passed a word at a time: the byte that ends a run is found at every place in a word.
TEST(ReadMembers, FindsWhatEndsAStringAtEveryPlaceInAWord) {
    using Members = std::optional<std::vector<nlohmann::json>>;
    // DEL and multi-byte UTF-8 must not be taken for control characters, while a raw tab or 0x1F
    // must be refused even though the string belongs to a member that nobody asked for.
    const struct {
        std::string name;
        std::string inside;  // between two runs of plain text
        bool readable;
    } cases[] = {
        {"an escaped quote", "\\\"", true},         {"an escaped backslash", "\\\\", true},
        {"a line feed escape", "\\n", true},        {"UTF-8 and DEL", "\xC3\xA9\x7F\xE2\x9C\x93", true},
        {"a raw control character", "\x1F", false}, {"a raw tab", "\t", false},
    };
    for (const auto& c : cases) {
        // Lengths 0 to 16 move the tested byte through all eight places of a 64-bit word at least
        // twice, wherever the string itself starts.
        for (std::size_t before = 0; before < 17; ++before) {
            // The 13 characters behind the tested byte make the scan take up plain text again
            // after it. The value of a changes length too, so strings that are kept are covered
            // along with skipped ones.
            const std::string text = "{\"skip\":\"" + std::string(before, 'x') + c.inside + std::string(13, 'y') +
                                     "\",\"a\":\"" + std::string(before, 'z') + "\"}";
            const auto read = read_members(text, {"a"});
            const Members expected = c.readable ? Members(std::vector<nlohmann::json>{std::string(before, 'z')})
                                                : std::nullopt;
            EXPECT_EQ(read, expected) << c.name << " after " << before;
        }
    }
}

// Reason and position are held apart because decoding a parsed value gives the first without the
// second.
struct DecodeCase {
    std::string text;
    std::string reason;
    std::string position;
    friend void PrintTo(const DecodeCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.text); }
};

// A scalar of the wrong type is read before it is refused, so null gives column 4; an array or
// object is refused before its bracket is taken, so [1] gives column 0. A duplicate is named
// before the colon but after any space behind the key: column 25 for the second enabled, 37 for
// label, which has such a space. Skipped values have their own wording: [1,] gives "expected
// value" where parse says "trailing comma".
const std::vector<DecodeCase> kRecordCases = {
    DecodeCase{"{}", "missing field `enabled`", "line 1 column 2"},
    DecodeCase{"{\"label\":\"a\"\n}", "missing field `enabled`", "line 2 column 1"},
    DecodeCase{"{\"enabled\":true,\"enabled\":false}", "duplicate field `enabled`", "line 1 column 25"},
    DecodeCase{"{\"enabled\":true,\"label\":null,\"label\" :\"x\"}", "duplicate field `label`", "line 1 column 37"},
    DecodeCase{"null", "invalid type: null, expected struct Entry", "line 1 column 4"},
    DecodeCase{"[1]", "invalid type: sequence, expected struct Entry", "line 1 column 0"},
    DecodeCase{" \"x\"", "invalid type: string \"x\", expected struct Entry", "line 1 column 4"},
    DecodeCase{"{\"enabled\":\"true\"}", "invalid type: string \"true\", expected a boolean", "line 1 column 17"},
    DecodeCase{"{\"enabled\":true,\"label\":5}", "invalid type: integer `5`, expected a string", "line 1 column 25"},
    DecodeCase{"{\"enabled\":true,\"label\":2.5}", "invalid type: floating point `2.5`, expected a string",
               "line 1 column 27"},
    DecodeCase{"{\"enabled\":true,\"label\":1.0}", "invalid type: floating point `1.0`, expected a string",
               "line 1 column 27"},
    DecodeCase{"{\"enabled\":true,\"label\": {}}", "invalid type: map, expected a string", "line 1 column 25"},
    DecodeCase{"{\"enabled\":true,\"tags\":null}", "invalid type: null, expected a sequence", "line 1 column 27"},
    DecodeCase{"{\"enabled\":true,\"tags\":[\"a\",[]]}", "invalid type: sequence, expected a string", "line 1 column 28"},
    DecodeCase{"{\"tags\":7,\"nothing\":1}", "invalid type: integer `7`, expected a sequence", "line 1 column 9"},
    DecodeCase{"{\"enabled\":true} x", "trailing characters", "line 1 column 18"},
    DecodeCase{"{\"enabled\":true,\"x\":[1,]}", "expected value", "line 1 column 24"},
    DecodeCase{"{\"enabled\":true,\"x\":{\"a\":1,}}", "key must be a string", "line 1 column 28"},
    DecodeCase{"{\"enabled\":true,\"x\":-}", "invalid number", "line 1 column 22"},
    DecodeCase{"{\"enabled\":tru}", "expected ident", "line 1 column 15"},
    DecodeCase{"{\"enabled\":true,\"x\":[", "EOF while parsing a list", "line 1 column 21"}};

class RecordErrors : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RecordErrors, FromText) {
    auto entry = decode_text(GetParam().text, decode_entry);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), GetParam().reason + " at " + GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(Messages, RecordErrors, ::testing::ValuesIn(kRecordCases));

// The same faults in an already-parsed value read without a position; texts that are
// no JSON, or hold a key twice, have no parsed form.
TEST(RecordErrorsFromValue, SameReasonsWithoutPosition) {
    for (const auto& c : kRecordCases) {
        // The false makes nlohmann return a discarded value instead of throwing when the text is
        // no JSON, as with {"enabled":tru}.
        auto value = nlohmann::json::parse(c.text, nullptr, false);
        // nlohmann keeps a single member for a repeated key, so decode_value would have no
        // duplicate left to report.
        if (value.is_discarded() || c.reason.starts_with("duplicate")) continue;
        auto entry = decode_value(value, decode_entry);
        ASSERT_FALSE(entry) << c.text;
        EXPECT_EQ(entry.error(), c.reason) << c.text;
    }
}

TEST(NumberDecoding, ChecksTheWidth) {
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    };
    auto read_u32 = [](Reader& in) { return in.read_u32(); };
    auto read_i64 = [](Reader& in) { return in.read_i64(); };
    auto read_u64 = [](Reader& in) { return in.read_u64(); };
    // An integer outside the range is an invalid value, while another kind of value, 2.5 included,
    // is an invalid type. 4294967295 is the largest u32, so 4294967296 is the first to be refused.
    for (const auto& [text, error] : std::vector<Case>{
             {"4294967295", ""},
             {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
             {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
             {"2.5", "invalid type: floating point `2.5`, expected u32 at line 1 column 3"},
             {"\"5\"", "invalid type: string \"5\", expected u32 at line 1 column 3"},
             {"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
             {"[]", "invalid type: sequence, expected u32 at line 1 column 0"},
         }) {
        auto read = decode_text(text, read_u32);
        // An accepted read counts as the empty string, so one comparison covers both outcomes.
        EXPECT_EQ(read ? "" : read.error(), error) << text;
    }
    EXPECT_EQ(decode_text("4294967295", read_u32).value(), 4294967295u);
    EXPECT_EQ(decode_text("-9223372036854775808", read_i64).value(), INT64_MIN);
    // One above the largest i64. It fits a u64, so the message can still show it exactly.
    EXPECT_EQ(decode_text("9223372036854775808", read_i64).error(),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(decode_text("18446744073709551615", read_u64).value(), UINT64_MAX);
    EXPECT_EQ(decode_text("-3", read_u64).error(), "invalid value: integer `-3`, expected u64 at line 1 column 2");
    // An integer is accepted where a float is asked for, though not the other way round.
    EXPECT_DOUBLE_EQ(decode_text("7", [](Reader& in) { return in.read_f64(); }).value(), 7.0);

    // There is no text to point into here, so the message ends without a line and column.
    EXPECT_EQ(decode_value(nlohmann::json(-1), read_u32).error(), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(decode_value(nlohmann::json(4294967296u), read_u32).error(),
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(decode_value(nlohmann::json(12), read_u32).value(), 12u);
}

TEST(FreeFormValues, ComeOutTheSameFromBothSources) {
    const std::string text = "{\"z\":[1,-2,2.5,null,{\"b\":false,\"a\":\"x\"}],\"a\":18446744073709551615}";
    auto read = [](Reader& in) {
        nlohmann::json value;
        // With z as the one listed name, a is skipped and the loop body runs once for this text.
        RecordReader fields(in, "struct Holder", {"z"});
        while (fields.next()) value = in.read_value();
        return value;
    };
    auto from_text = decode_text(text, read);
    auto from_value = decode_value(nlohmann::json::parse(text), read);
    ASSERT_TRUE(from_text);
    ASSERT_TRUE(from_value);
    // The inner object has b first in the text but a first here, since nlohmann's object sorts its
    // keys. The numbers keep their kinds: 1 and -2 stay integers beside 2.5.
    EXPECT_EQ(from_text->dump(), "[1,-2,2.5,null,{\"a\":\"x\",\"b\":false}]");
    EXPECT_EQ(*from_text, *from_value);
}

}  // namespace
}  // namespace sessalink::platform::json
