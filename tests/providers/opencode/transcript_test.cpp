/*
 * Checks both directions of the OpenCode transcript format: entries serialized to one JSON line
 * each, and lines parsed back into entries or an error. The writing test compares whole strings,
 * so key order and the handling of absent values count. For reading, entry_with_content() can wrap
 * an item in an otherwise valid line, so that the item alone decides the variant chosen or the
 * error.
 */
#include "providers/opencode/transcript.h"

#include <gtest/gtest.h>

namespace sessalink::providers::opencode {
namespace {

// The items are pasted in as they are, so they must already be JSON, separated by commas; an empty
// string gives an empty content array.
std::string entry_with_content(const std::string& items) {
    return R"({"sessionId":"s","timestamp":"t","type":"user","message":{"role":"user","content":[)" + items + "]}}";
}

TEST(OpenCodeTranscriptTest, WritesKeysInRecordOrderAndInputsSorted) {
    // The tool input is given as b, a and expected as a, b, while the other keys keep a fixed
    // order. An absent is_error must come out as null, but an absent cwd must leave no key at all.
    const OpenCodeJsonLEntry entry{
        "s",
        "2025-03-01T09:15:02.250+00:00",
        "assistant",
        {"assistant",
         {OpenCodeTextItem{"text", "hi \"there\""},
          OpenCodeToolUseItem{"tool_use", "c1", "bash", nlohmann::json::parse(R"({"b":1,"a":2.5})")},
          OpenCodeToolResultItem{"tool_result", "c1", "ok", std::nullopt},
          OpenCodeFileItem{"file", "a.png", "image/png", "file:///a.png"}, OpenCodePatchItem{"patch", {"x", "y"}, "h"}}},
        std::nullopt};
    const auto lines = serialize_opencode_entries({entry, OpenCodeJsonLEntry{"s", "t", "user", {"user", {}}, "/w"}});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              R"({"sessionId":"s","timestamp":"2025-03-01T09:15:02.250+00:00","type":"assistant","message":{"role":"assistant","content":[)"
              R"({"type":"text","text":"hi \"there\""},)"
              R"({"type":"tool_use","id":"c1","name":"bash","input":{"a":2.5,"b":1}},)"
              R"({"type":"tool_result","tool_use_id":"c1","content":"ok","is_error":null},)"
              R"({"type":"file","filename":"a.png","mime":"image/png","url":"file:///a.png"},)"
              R"({"type":"patch","files":["x","y"],"hash":"h"}]}})");
    EXPECT_EQ(lines[1],
              R"({"sessionId":"s","timestamp":"t","type":"user","message":{"role":"user","content":[]},"cwd":"/w"})");
}

// Items carry no tag: the first variant whose keys fit decides, whatever `type` says.
TEST(OpenCodeTranscriptTest, ReadsEachItemAsTheFirstVariantThatFits) {
    struct Case {
        std::string item;
        std::size_t variant;
    };
    // The second item has the keys of both a text and a tool_use and still reads as variant 0,
    // because text is tried first. A null input counts as present, and an unknown key such as
    // extra is skipped.
    const std::vector<Case> cases = {
        {R"({"type":"tool_result","text":"x"})", 0},
        {R"({"type":"anything","text":"x","id":"c","name":"n","input":1})", 0},
        {R"({"type":"tool_use","id":"c1","name":"bash","input":null})", 1},
        {R"({"type":"tool_result","tool_use_id":"c1","content":"ok"})", 2},
        {R"({"type":"tool_result","tool_use_id":"c1","content":"ok","is_error":true})", 2},
        {R"({"type":"file","filename":"f","mime":"m","url":"u","extra":[[]]})", 3},
        {R"({"type":"patch","files":[],"hash":"h"})", 4},
    };
    for (const Case& c : cases) {
        auto entry = parse_opencode_jsonl_line(entry_with_content(c.item));
        ASSERT_TRUE(entry) << c.item << ": " << entry.error();
        ASSERT_EQ(entry->message.content.size(), 1u);
        EXPECT_EQ(entry->message.content[0].index(), c.variant) << c.item;
    }
    // A missing is_error must stay nullopt and not turn into false.
    auto result = parse_opencode_jsonl_line(
        entry_with_content(R"({"type":"tool_result","tool_use_id":"c","content":""})"));
    ASSERT_TRUE(result);
    EXPECT_EQ(std::get<OpenCodeToolResultItem>(result->message.content[0]).is_error, std::nullopt);
}

TEST(OpenCodeTranscriptTest, RejectsLinesThatFitNoRecord) {
    const std::string untagged = "data did not match any variant of untagged enum OpenCodeJsonLContent";
    struct Case {
        std::string line;
        std::string problem;
    };
    // A wrong type inside an item, such as a string for is_error or a null among files, rules its
    // variant out just as a missing key does. Problems outside the items are named exactly
    // instead.
    const std::vector<Case> cases = {
        {entry_with_content(R"({"type":"tool_use","id":"c1","name":"bash"})"), untagged},
        {entry_with_content(R"({"type":"tool_result","tool_use_id":"c1","content":"ok","is_error":"false"})"), untagged},
        {entry_with_content(R"({"type":"patch","files":["a",null],"hash":"h"})"), untagged},
        {entry_with_content(R"(["text","x"])"), untagged},
        {entry_with_content("") + R"({"x":1})", "trailing characters"},
        {R"({"sessionId":"s","timestamp":"t","message":{"role":"r","content":[]}})", "missing field `type`"},
        {R"({"sessionId":"s","sessionId":"s"})", "duplicate field `sessionId`"},
    };
    for (const Case& c : cases) {
        auto entry = parse_opencode_jsonl_line(c.line);
        ASSERT_FALSE(entry) << c.line;
        // Just the start is compared, so the parser may add details such as a position after it.
        EXPECT_TRUE(entry.error().starts_with(c.problem)) << c.line << "\n" << entry.error();
    }
}

TEST(OpenCodeTranscriptTest, ReadsNullCwdAsAbsentAndAllowsWhiteSpaceAround) {
    // The line has a space at each end and a carriage return after it, as a line cut from CRLF
    // text would. Timestamp and type are not checked against known forms, so "no time" and "foo"
    // pass.
    auto entry = parse_opencode_jsonl_line(
        R"( {"sessionId":"s","timestamp":"no time","type":"foo","message":{"role":"user","content":[]},"cwd":null} )"
        "\r");
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_FALSE(entry->cwd);
    EXPECT_EQ(entry->type, "foo");
    EXPECT_TRUE(entry->message.content.empty());
}

}  // namespace
}  // namespace sessalink::providers::opencode
