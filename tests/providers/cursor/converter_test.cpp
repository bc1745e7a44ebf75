/*
 * Checks how messages of a Cursor chat become canonical lines, from the inside out: content blocks
 * first, then whole messages, then protocol buffer bytes decoded and converted in one go. Results
 * are compared as the JSON the canonical writer produces, so the tests see written lines and not
 * the structures behind them. Message conversion draws fresh identifiers, which the helper for
 * whole messages masks, and it drops the timestamp, which has a test of its own. A message may
 * give one line, several or none, and a failure is shown as text that starts with "error".
 */
#include "providers/cursor/converter.h"

#include <gtest/gtest.h>

#include <regex>

#include "canonical/canonical_writer.h"
#include "providers/cursor/cursor_store.h"
#include "providers/cursor/protobuf.h"
#include "providers/cursor/wire_format.h"

namespace sessalink::providers::cursor {
namespace {

using nlohmann::json;
using testing::field;

using testing::kCreated;

// Writing and parsing back makes key order irrelevant to the comparisons. A failed write is
// reported by EXPECT, as ASSERT cannot stand in a function that returns a value.
json line_json(const CanonicalEntry& line) {
    std::string text;
    EXPECT_TRUE(serialize_canonical_entry(line, text));
    return json::parse(text);
}

// The canonical content of a JSON content array, as written.
json content_of(const json& content, std::string_view role = "assistant", std::string_view id = "m1") {
    CanonicalEntry line;
    // The id shows up in the results for the role "tool", where it becomes the tool_use_id; hence
    // "m1" in those expectations.
    line.message.content = convert_cursor_content_blocks(content, role, id);
    return line_json(line)["message"]["content"];
}

// Text is trimmed and a lone text block becomes a plain string, so "  word  " gives "word". A
// closed pair of think tags becomes a thinking block between the texts around it. An unclosed tag
// stays in the text, and what stands before it is split off unless blank, so "first" before the
// tag gives two blocks but a single space gives one plain string. A reasoning block keeps its
// spaces.
TEST(CursorContentConversion, TurnsJsonBlocksIntoCanonicalContent) {
    struct Case {
        std::string content;
        // With "tool" the texts of the blocks are joined by line feeds into one result, whatever
        // their type. A text that is present but empty gives "(no output)", while blocks without a
        // text field give an empty string.
        std::string role;
        std::string expected;
    };
    // Tool results end up as text: other content is written as JSON with sorted keys, so null
    // becomes "null", and an empty string becomes "(no output)". is_error survives as a boolean,
    // so "yes" is dropped. A tool call without args vanishes, but one with null args is kept with
    // null input. An experimental_content array in the first block replaces the whole content, so
    // "outer" is lost.
    const std::vector<Case> cases = {
        {R"("not an array")", "assistant", R"("")"},
        {R"([{"type":"text","text":"  word  "}])", "assistant", R"("word")"},
        {R"([{"type":"text","text":"<think>idea</think> answer"}])", "assistant",
         R"([{"type":"thinking","thinking":"idea"},{"type":"text","text":"answer"}])"},
        {R"([{"type":"text","text":"<think></think>"}])", "assistant", R"([{"type":"thinking","thinking":""}])"},
        {R"([{"type":"text","text":"first <think>second"}])", "assistant",
         R"([{"type":"text","text":"first"},{"type":"text","text":"<think>second"}])"},
        {R"([{"type":"text","text":" <think>second"}])", "assistant", R"("<think>second")"},
        {R"([{"type":"text","text":"a<think>b</think>c<think>d</think>e"}])", "assistant",
         R"([{"type":"text","text":"a"},{"type":"thinking","thinking":"b"},{"type":"text","text":"c"},)"
         R"({"type":"thinking","thinking":"d"},{"type":"text","text":"e"}])"},
        {R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])", "assistant",
         R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])"},
        {R"([{"type":"reasoning","text":" as is "}])", "assistant", R"([{"type":"thinking","thinking":" as is "}])"},
        {R"([{"type":"tool_result","tool_use_id":"t","content":[{"z":1,"a":2}]}])", "assistant",
         R"([{"type":"tool_result","tool_use_id":"t","content":"[{\"a\":2,\"z\":1}]"}])"},
        {R"([{"type":"tool_result","tool_use_id":"t","content":null,"is_error":true}])", "assistant",
         R"([{"type":"tool_result","tool_use_id":"t","content":"null","is_error":true}])"},
        {R"([{"type":"tool-result","tool_use_id":"t","content":"","is_error":"yes"}])", "assistant",
         R"~([{"type":"tool_result","tool_use_id":"t","content":"(no output)"}])~"},
        {R"([{"type":"tool-call","toolCallId":"t","toolName":"Read"}])", "assistant", R"("")"},
        {R"([{"type":"tool-call","toolCallId":"t","toolName":"Read","args":null}])", "assistant",
         R"([{"type":"tool_use","id":"t","name":"Read","input":null}])"},
        {R"([{"type":"tool_use","id":"t","name":"Edit","input":{"b":1,"a":[]}}])", "assistant",
         R"([{"type":"tool_use","id":"t","name":"Edit","input":{"a":[],"b":1}}])"},
        {R"([{"type":"image"}])", "assistant", R"("[Unknown block type: image]")"},
        {R"([{"text":"no type"},5,{"type":3}])", "assistant", R"("")"},
        {R"([{"type":"text","text":""}])", "tool",
         R"~([{"type":"tool_result","tool_use_id":"m1","content":"(no output)"}])~"},
        {R"([{"text":"a"},{"text":"b","type":"x"},{"other":1}])", "tool",
         R"([{"type":"tool_result","tool_use_id":"m1","content":"a\nb"}])"},
        {R"([{"type":"image"}])", "tool", R"("")"},
        {R"([{"experimental_content":[{"type":"text","text":"inner"}]},{"type":"text","text":"outer"}])", "assistant",
         R"("inner")"},
        {R"([{"experimental_content":"text"}])", "assistant", R"("")"},
    };
    for (const Case& c : cases) {
        // Parsing the expected text frees its key order, except inside a string such as the tool
        // result's JSON, where "a" must come before "z".
        EXPECT_EQ(content_of(json::parse(c.content), c.role), json::parse(c.expected)) << c.content << " as " << c.role;
    }
}

TEST(CursorContentConversion, RedactedReasoningCountsBytesAndTypedResultsKeepTheirFlag) {
    // The accented letter is one character but two bytes in UTF-8, which is why the note says 2
    // bytes. The reasoning block stands first here and comes out as the last line.
    const std::string complex = R"({"id":"c1","role":"assistant","content":[)"
                                R"({"type":"redacted-reasoning","data":"é"},)"
                                R"({"type":"tool-result","toolCallId":"t","output":""}]})";
    CursorBlob blob;
    blob.complex_data = complex;
    auto lines = convert_cursor_message(blob, "", kCreated, 0);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 2u);
    // In complex data a result carries is_error as false even when the block has none; the plain
    // JSON blocks above leave it out.
    EXPECT_EQ(line_json((*lines)[0])["message"]["content"],
              json::parse(R"~([{"type":"tool_result","tool_use_id":"t","content":"(no output)","is_error":false}])~"));
    EXPECT_EQ(line_json((*lines)[1])["message"]["content"],
              json::parse(R"([{"type":"thinking","thinking":"[Redacted reasoning: 2 bytes]"}])"));

    CursorBlob only_metadata;
    // Metadata that is set but empty adds no key.
    only_metadata.metadata = "";
    EXPECT_EQ(build_cursor_provider_metadata(only_metadata).dump(), "{}");
}

TEST(CursorMessageTimestamp, CountsTheIndexInSecondsFromTheChatsCreation) {
    // The creation time is 22:13:20.123, and index 3 adds three seconds while the milliseconds
    // stay.
    EXPECT_EQ(cursor_message_timestamp(kCreated, 3), "2023-11-14T22:13:23.123Z");
    // One millisecond before 1970 must round down to second -1 with 999 milliseconds; rounding
    // towards zero would leave a negative fraction.
    EXPECT_EQ(cursor_message_timestamp(-1, 0), "1969-12-31T23:59:59.999Z");
    // A creation time too large for a date is replaced, so just the form can be checked: 24
    // characters and a year that starts with 20.
    const std::string now_based = cursor_message_timestamp(std::numeric_limits<std::int64_t>::max(), 0);
    EXPECT_EQ(now_based.size(), 24u);
    EXPECT_EQ(now_based.substr(0, 2), "20");
}

// The lines of one message as written, with every freshly drawn identifier shown as "<fresh>".
std::string converted(const DecodedCursorBlob& message, std::string_view bytes = "") {
    auto lines = convert_cursor_message(message, bytes, kCreated, 0);
    if (!lines) return "error: " + lines.error();
    // Matches a version 4 UUID at the end of the string without anchoring its start, so a prefix
    // such as "m1-" survives the masking and a plain "m1" is left alone. Being static, it is
    // compiled once.
    static const std::regex fresh("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    json out = json::array();
    for (const CanonicalEntry& line : *lines) {
        json written = line_json(line);
        written.erase("timestamp");
        written.erase("provider");
        written.erase("sessionId");
        written["uuid"] = std::regex_replace(written["uuid"].get<std::string>(), fresh, "<fresh>");
        out.push_back(written);
    }
    return out.dump();
}

// The content is JSON text, so a message that is a plain string must be passed with its own
// quotes.
JsonMessage json_message(std::string id, std::string role, const std::string& content) {
    return {std::move(id), std::move(role), json::parse(content)};
}

// The role in the envelope is "user" throughout, yet the expected lines have both roles: the kind
// of block decides. The id "c1" comes back as message_id.
CursorBlob complex_blob(std::optional<std::string> uuid, const std::string& blocks) {
    CursorBlob blob;
    blob.uuid = std::move(uuid);
    blob.complex_data = R"({"id":"c1","role":"user","content":)" + blocks + "}";
    return blob;
}

TEST(CursorMessageConversion, GoldenLines) {
    constexpr const char* kJson = R"("providerMetadata":{"format":"json","original_content_type":"array"})";
    const auto golden = [](std::string text) {
        // Searches from the start after each replacement, which ends because the inserted text
        // does not contain the mark itself.
        for (std::size_t at = text.find("JSONMETA"); at != std::string::npos; at = text.find("JSONMETA"))
            text.replace(at, 8, kJson);
        return json::parse(text).dump();
    };
    struct Case {
        std::string name;
        DecodedCursorBlob message;
        std::string expected;
    };
    // A JSON message with one kind of block keeps its id and stays one line. Mixed kinds are split
    // in order, with thinking moved to the end, a fresh suffix on each id and "default" as the
    // model of the assistant lines. In a split the block decides the role: text is assistant, a
    // tool result is user. Complex data joins neighbouring texts, so "a" and "b" share a line.
    // original_content_type tells how the content arrived, with "object" for null.
    const std::vector<Case> cases = {
        {"tool message", json_message("m1", "tool", R"([{"type":"text","text":"out"}])"),
         golden(R"([{"uuid":"m1","type":"user","userType":"external","message":{"role":"user","content":)"
                R"([{"type":"tool_result","tool_use_id":"m1","content":"out"}]},JSONMETA}])")},
        {"empty id", json_message("", "assistant", R"("hi")"),
         R"([{"message":{"content":"hi","role":"assistant"},"providerMetadata":{"format":"json",)"
         R"("original_content_type":"string"},"type":"assistant","uuid":"<fresh>"}])"},
        {"text, tool, text",
         json_message("m1", "assistant",
                      R"([{"type":"text","text":"a"},{"type":"tool_use","id":"t","name":"n","input":{}},)"
                      R"({"type":"text","text":"b"}])"),
         golden(
             R"([{"uuid":"m1-<fresh>","type":"assistant","message":{"role":"assistant","content":"a","model":"default"},JSONMETA},)"
             R"({"uuid":"m1-<fresh>","type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"t","name":"n","input":{}}],"model":"default"},JSONMETA},)"
             R"({"uuid":"m1-<fresh>","type":"assistant","message":{"role":"assistant","content":"b","model":"default"},JSONMETA}])")},
        {"user text then tool result",
         json_message("m1", "user",
                      R"([{"type":"text","text":"a"},{"type":"tool_result","tool_use_id":"t","content":"r"}])"),
         golden(
             R"([{"uuid":"m1-<fresh>","type":"assistant","message":{"role":"assistant","content":"a","model":"default"},JSONMETA},)"
             R"({"uuid":"m1-<fresh>","type":"user","userType":"external","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"r"}]},JSONMETA}])")},
        {"thinking comes last", json_message("m1", "assistant", R"([{"type":"text","text":"<think>t</think>answer"}])"),
         golden(
             R"([{"uuid":"m1-<fresh>","type":"assistant","message":{"role":"assistant","content":"answer","model":"default"},JSONMETA},)"
             R"({"uuid":"m1-<fresh>","type":"assistant","message":{"role":"assistant","content":[{"type":"thinking","thinking":"t"}],"model":"default"},JSONMETA}])")},
        {"one kind stays one line",
         json_message(
             "m1", "assistant",
             R"([{"type":"tool_use","id":"a","name":"n","input":1},{"type":"tool_use","id":"b","name":"n","input":2}])"),
         golden(
             R"([{"uuid":"m1","type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"a","name":"n","input":1},{"type":"tool_use","id":"b","name":"n","input":2}]},JSONMETA}])")},
        {"other role is meta", json_message("m1", "system", R"("note")"),
         R"([{"message":{"content":"note","role":"system"},"providerMetadata":{"format":"json",)"
         R"("original_content_type":"string"},"type":"meta","uuid":"m1"}])"},
        {"string holding an array", json_message("m1", "user", R"("[{\"type\":\"text\",\"text\":\"x\"}]")"),
         R"([{"message":{"content":"x","role":"user"},"providerMetadata":{"format":"json",)"
         R"("original_content_type":"string"},"type":"user","userType":"external","uuid":"m1"}])"},
        {"string that is not JSON", json_message("m1", "user", R"("<think>x</think>")"),
         R"([{"message":{"content":"<think>x</think>","role":"user"},"providerMetadata":{"format":"json",)"
         R"("original_content_type":"string"},"type":"user","userType":"external","uuid":"m1"}])"},
        {"null content", json_message("m1", "assistant", "null"),
         R"([{"message":{"content":"null","role":"assistant"},"providerMetadata":{"format":"json",)"
         R"("original_content_type":"object"},"type":"assistant","uuid":"m1"}])"},
        {"complex: texts, tool, reasoning, text",
         complex_blob("u1", R"([{"type":"text","text":"a"},{"type":"text","text":"b"},)"
                            R"({"type":"tool-call","toolCallId":"t","toolName":"n","args":{"x":1}},)"
                            R"({"type":"redacted-reasoning","data":"xyz"},{"type":"text","text":"c"}])"),
         R"([{"message":{"content":"a\nb","model":"default","role":"assistant"},"providerMetadata":{"has_complex_data":true,"message_id":"c1"},"type":"assistant","uuid":"u1-<fresh>"},)"
         R"({"message":{"content":[{"id":"t","input":{"x":1},"name":"n","type":"tool_use"}],"model":"default","role":"assistant"},"providerMetadata":{"has_complex_data":true,"message_id":"c1"},"type":"assistant","uuid":"u1-<fresh>"},)"
         R"({"message":{"content":"c","model":"default","role":"assistant"},"providerMetadata":{"has_complex_data":true,"message_id":"c1"},"type":"assistant","uuid":"u1-<fresh>"},)"
         R"({"message":{"content":[{"thinking":"[Redacted reasoning: 3 bytes]","type":"thinking"}],"model":"default","role":"assistant"},"providerMetadata":{"has_complex_data":true,"message_id":"c1"},"type":"assistant","uuid":"u1-<fresh>"}])"},
        {"complex without uuid", complex_blob(std::nullopt, R"([{"type":"tool-result","toolCallId":"t","output":"o"}])"),
         R"([{"message":{"content":[{"content":"o","is_error":false,"tool_use_id":"t","type":"tool_result"}],"role":"user"},"providerMetadata":{"has_complex_data":true,"message_id":"c1"},"type":"user","userType":"external","uuid":"unknown-<fresh>"}])"},
        {"complex that is not JSON",
         [] {
             CursorBlob b;
             // Complex data that cannot be parsed fails the whole message instead of giving an
             // empty list.
             b.complex_data = "nope";
             return b;
         }(),
         "error: Failed to parse complex message"},
        {"complex with empty texts only", complex_blob("u", R"([{"type":"text","text":""}])"), "[]"},
    };
    for (const Case& c : cases) {
        // Error rows are not JSON and are compared as they stand; the others are parsed and dumped
        // again, so their keys come in the same order as in the result.
        const std::string expected = c.expected.starts_with("error") ? c.expected : json::parse(c.expected).dump();
        EXPECT_EQ(converted(c.message), expected) << c.name;
    }
}

TEST(CursorMessageConversion, ProtocolBufferTextComesFromTheWrapperOrTheDirectLayout) {
    // Field 1 is nested: the wrapper, holding its own field 1 with the text. Field 4 is the
    // complex data, here with an empty content list.
    const std::string with_text = field(1, field(1, "hello")) + field(2, "u1") +
                                  field(4, R"({"id":"c","role":"x","content":[]})");
    auto blob = read_cursor_blob_wire(field(1, field(1, "hello")) + field(2, "u1"));
    ASSERT_TRUE(blob);
    EXPECT_EQ(
        converted(*blob),
        R"([{"message":{"content":"hello","role":"assistant"},"providerMetadata":{},"type":"assistant","uuid":"u1"}])");

    // Complex data takes over even when it yields no lines: "hello" is not used as a fallback.
    auto complex_wins = decode_cursor_blob(with_text);
    ASSERT_TRUE(complex_wins);
    EXPECT_EQ(converted(*complex_wins), "[]");

    CursorBlob empty_text;
    empty_text.content_wrapper = ContentWrapper{""};
    EXPECT_EQ(converted(empty_text), "[]");

    // No wrapper: field 1 of the direct layout is read from the bytes themselves.
    auto no_uuid = read_cursor_blob_wire(field(3, "meta"));
    ASSERT_TRUE(no_uuid);
    // Without a uuid the line gets a bare fresh one, where complex data would put "unknown-"
    // before it.
    EXPECT_EQ(
        converted(*no_uuid, field(1, "from bytes") + field(3, "meta")),
        R"([{"message":{"content":"from bytes","role":"assistant"},"providerMetadata":{"metadata":"meta"},"type":"assistant","uuid":"<fresh>"}])");
    // A lone 0xff byte is a field tag cut short, as its top bit announces another byte. Such bytes
    // give no lines and no error.
    EXPECT_EQ(converted(*no_uuid, "\xff"), "[]");
}

}  // namespace
}  // namespace sessalink::providers::cursor
