/*
 * Feeds hand-built protocol buffer bytes to the Cursor blob readers and compares the outcome,
 * flattened into one string, with an expected string. The wire tests cover fields and malformed
 * encodings, and the decoding test covers the choice between protocol buffer and JSON and the role
 * that follows from it. Input comes from the field and varint helpers, or from raw bytes where the
 * encoding itself must be odd.
 */
#include "providers/cursor/wire_format.h"

#include <gtest/gtest.h>

#include "providers/cursor/cursor_store.h"
#include "providers/cursor/protobuf.h"

namespace sessalink::providers::cursor {
namespace {

using testing::field;
using testing::hex;
using testing::varint;

// Takes ints so that a row can write 0x80 and above without a narrowing error in the braces. Zero
// bytes are kept, which a plain string literal would cut off.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The fields present, in field order, or "error: …".
std::string describe(const Result<CursorBlob>& blob) {
    if (!blob) return "error: " + blob.error();
    std::string out;
    const auto add = [&](std::string_view name, const std::optional<std::string>& value) {
        // An absent value adds nothing while an empty one adds "uuid=", which keeps the two apart.
        // The space goes in only once there is earlier text.
        if (value) out += fmt::format("{}{}={}", out.empty() ? "" : " ", name, *value);
    };
    if (blob->content_wrapper) {
        // The wrapper comes first, so it needs no separator; "-" marks a wrapper that is present
        // but has no text.
        out += fmt::format("wrapper({})", blob->content_wrapper->text.value_or("-"));
    }
    add("uuid", blob->uuid);
    add("metadata", blob->metadata);
    add("complex", blob->complex_data);
    add("additional", blob->additional_content);
    if (blob->blob_references) add("refs", hex(*blob->blob_references));
    return out;
}

TEST(CursorWireFormat, ReadsTheNamedFieldsAndRejectsMalformedBytes) {
    // A key byte is the field number times 8 plus the wire type: 0x33 is 6 * 8 + 3, the start of
    // group 6, and 0x34 is its end. Depth 100 is the last one accepted.
    const std::string group_of_100 = repeat("\x33", 100) + repeat("\x34", 100);
    const std::string group_of_101 = repeat("\x33", 101) + repeat("\x34", 101);
    struct Case {
        std::string name;
        std::string bytes;
        std::string expected;
    };
    // By the same key rule 0x12 is field 2, length-delimited, so 0x12 0x05 0x61 0x62 promises five
    // bytes and holds two. The group closed by another number ends with 0x3c, which is field 7.
    // Nine 0x80 bytes use up 63 bits of a varint, so a tenth byte of 2 no longer fits in 64.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"uuid", field(2, "abc"), "uuid=abc"},
        {"empty wrapper before uuid", bytes({0x0a, 0x00}) + field(2, "abc"), "wrapper(-) uuid=abc"},
        {"empty uuid is present", field(2, ""), "uuid="},
        {"all fields", field(1, field(1, "hi")) + field(3, "m") + field(4, "{}") + field(5, "") + field(8, "\xff"),
         "wrapper(hi) metadata=m complex={} additional= refs=ff"},
        {"last occurrence wins", field(2, "one") + field(2, "two"), "uuid=two"},
        {"wrapper occurrences merge", field(1, field(1, "one")) + field(1, ""), "wrapper(one)"},
        {"later wrapper text replaces", field(1, field(1, "one")) + field(1, field(1, "two")), "wrapper(two)"},
        {"length past the end", bytes({0x12, 0x05, 0x61, 0x62}), "error: buffer underflow (CursorBlob.uuid)"},
        {"known field as varint", bytes({0x10, 0x01}), "error: invalid wire type: 0 (expected 2) (CursorBlob.uuid)"},
        {"unknown varint skipped", bytes({0x30, 0x01}), ""},
        {"unknown fixed64 skipped", bytes({0x31}) + std::string(8, 'x'), ""},
        {"unknown fixed32 skipped", bytes({0x35}) + std::string(4, 'x'), ""},
        {"truncated fixed64", bytes({0x31}) + std::string(4, 'x'), "error: buffer underflow"},
        {"unknown length-delimited skipped", field(9, "zz") + field(7, ""), ""},
        {"group with any fields inside", bytes({0x33, 0x08, 0x01, 0x12, 0x01, 0x61, 0x34}), ""},
        {"group closed by another number", bytes({0x33, 0x3c}), "error: unexpected end group tag"},
        {"end group where a field starts", bytes({0x34}), "error: unexpected end group tag"},
        {"groups nested 100 deep", group_of_100, ""},
        {"groups nested 101 deep", group_of_101, "error: recursion limit reached"},
        {"field number 0", bytes({0x02, 0x00}), "error: invalid field number: 0"},
        {"wire type 6", bytes({0x0e}), "error: invalid wire type value: 6"},
        {"wire type 7", bytes({0x0f}), "error: invalid wire type value: 7"},
        {"key above 32 bits", varint((std::uint64_t{1} << 35) | 2), "error: invalid key value: 34359738370"},
        {"varint of eleven bytes", std::string(10, '\xff') + "\x01", "error: invalid varint"},
        {"varint beyond 64 bits", std::string(9, '\x80') + "\x02", "error: invalid varint"},
        {"varint cut short", bytes({0x80}), "error: invalid varint"},
        {"string not UTF-8", field(2, "\xff"), "error: invalid string value: data is not UTF-8 encoded (CursorBlob.uuid)"},
        {"wrapper text not UTF-8", field(1, field(1, "\xc3")),
         "error: invalid string value: data is not UTF-8 encoded (ContentWrapper.text in CursorBlob.content_wrapper)"},
        {"wrapper field past its length", bytes({0x0a, 0x02, 0x0a, 0x05, 0x61}),
         "error: buffer underflow (ContentWrapper.text in CursorBlob.content_wrapper)"},
    };
    // An empty expected string means a successful read that found none of the known fields, since
    // a failure would begin with "error: ".
    for (const Case& c : cases) EXPECT_EQ(describe(read_cursor_blob_wire(c.bytes)), c.expected) << c.name;
}

TEST(CursorWireFormat, DirectContentReadsFieldOneAsAString) {
    EXPECT_EQ(read_direct_content_wire(field(1, "plain") + field(2, "u")).value(), "plain");
    // A missing field 1 is a success that holds no value, not an error; field 2 is skipped.
    EXPECT_EQ(read_direct_content_wire(field(2, "u")).value(), std::nullopt);
    EXPECT_FALSE(read_direct_content_wire(field(1, "\xff")));
}

// The form and role of a decoded blob, or the error.
std::string decoded(std::string_view blob) {
    auto message = decode_cursor_blob(blob);
    if (!message) return "skipped: " + message.error();
    if (const auto* json_message = std::get_if<JsonMessage>(&*message)) return "JSON " + json_message->role;
    // The JSON form states its role itself, while here the role has to be worked out from the
    // fields. The std::get relies on the variant holding a CursorBlob whenever it is not a
    // JsonMessage.
    return "Protobuf " + detect_cursor_role(std::get<CursorBlob>(*message));
}

TEST(CursorBlobDecoding, TriesProtocolBufferThenJsonAndWorksOutTheRole) {
    const std::string complex_tool = field(4, R"({"id":"c","role":"tool","content":[]})");
    // The unsupported content item makes this JSON unusable as a message, so the role has to come
    // from the uuid beside it.
    const std::string bad_complex = field(4, R"({"id":"c","role":"tool","content":[{"type":"image"}]})") + field(2, "u");
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // JSON text fails as a protocol buffer because "{" (0x7b) opens group 15 and the quote after
    // it (0x22) starts a field longer than the row. When both forms fail, the JSON error is the
    // one reported. An empty uuid gives the assistant role, as does a wrapper beside a uuid.
    const std::vector<Case> cases = {
        {"", "Protobuf assistant"},
        {field(2, "abc"), "Protobuf user"},
        {bytes({0x0a, 0x00}) + field(2, "abc"), "Protobuf assistant"},
        {field(2, ""), "Protobuf assistant"},
        {complex_tool, "Protobuf tool"},
        {bad_complex, "Protobuf user"},
        {R"({"id": "m1", "role": "assistant", "content": null})", "JSON assistant"},
        {R"({"role": "user", "content": "hello"} )", "JSON user"},
        {bytes({0x12, 0x05, 0x61, 0x62}), "skipped: expected value at line 1 column 1"},
        {R"({"id": "m1", "content": "x"})", "skipped: missing field `role` at line 1 column 28"},
        {R"({"role": "user", "content": "x"} trailing)", "skipped: trailing characters at line 1 column 34"},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(c.bytes), c.expected) << hex(c.bytes);
}

}  // namespace
}  // namespace sessalink::providers::cursor
