/*
 * Checks parse_opencode_part_json against small JSON texts: what it accepts, what lands in the
 * optional fields and how it words a refusal. Many cases start from the four required members in
 * kIds and let part_with append the member under test, so a failure points at the added text.
 * Refusals are matched by the start of their message, and one case pins the full position.
 */
#include "providers/opencode/part.h"

#include <gtest/gtest.h>

#include <string>

namespace sessalink::providers::opencode {
namespace {

const std::string kIds = R"("id":"p","type":"text","messageID":"m","sessionID":"s")";

// The comma is added only when members follow, because "{...,}" would not be valid JSON and would
// fail for the wrong reason.
std::string part_with(const std::string& members) { return "{" + kIds + (members.empty() ? "" : "," + members) + "}"; }

// nested(2) gives [[]]; the arrays hold nothing else, so depth is the one thing under test.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(OpenCodePartTest, TheFourRequiredTextsMakeACompletePart) {
    auto part = parse_opencode_part_json(part_with(""));
    ASSERT_TRUE(part) << part.error();
    EXPECT_EQ(part->id, "p");
    EXPECT_EQ(part->message_id, "m");
    EXPECT_FALSE(part->text || part->synthetic || part->time || part->tool || part->call_id || part->state ||
                 part->tokens || part->cost || part->files || part->hash || part->snapshot || part->filename ||
                 part->mime || part->url || part->source);
}

TEST(OpenCodePartTest, ReadsEveryKindOfField) {
    // A null member reads as absent, while an empty files array is present and empty. The integer
    // cost widens to 3.0, negative integers are kept, and the unknown member does not fail the
    // parse.
    auto part = parse_opencode_part_json(
        part_with(R"("text":null,"cost":3,"files":[],"time":{"start":-5},"unknown":{"deep":[1,2,{"x":null}]},)"
                  R"("state":{"status":"completed","input":{"b":1,"a":[true]},"metadata":null,"output":"ok"},)"
                  R"("tokens":{"input":10,"output":-2,"cache":{"write":1,"read":null}})"));
    ASSERT_TRUE(part) << part.error();
    EXPECT_FALSE(part->text);
    EXPECT_EQ(part->cost, 3.0);
    ASSERT_TRUE(part->files);
    EXPECT_TRUE(part->files->empty());
    EXPECT_EQ(part->time->start, -5);
    EXPECT_EQ(part->state->input, nlohmann::json::parse(R"({"a":[true],"b":1})"));
    EXPECT_FALSE(part->state->metadata);
    EXPECT_EQ(part->state->output, "ok");
    EXPECT_EQ(part->tokens->output, -2);
    EXPECT_EQ(part->tokens->cache->write, 1);
    EXPECT_FALSE(part->tokens->cache->read);
}

TEST(OpenCodePartTest, RejectsWhatTheRecordDoesNotAllow) {
    struct Case {
        std::string text;
        std::string problem;  // the message before " at line L column C"
    };
    // When several required fields are missing, the first in the order id, messageID, sessionID is
    // named; messageId with a small d is just an unknown key. Floating-point numbers are reported
    // by value, so 1.2e3 appears as 1200.0. 9223372036854775808 is one past the largest int64_t.
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value"},
        {"\xEF\xBB\xBF{}", "expected value"},
        {"[]", "invalid type: sequence, expected struct OpenCodePart"},
        {R"({"id":null,"type":"t","messageID":"m","sessionID":"s"})", "invalid type: null, expected a string"},
        {R"({"type":"t","messageId":"m","sessionID":"s"})", "missing field `id`"},
        {R"({"type":"t","id":"p","messageId":"m"})", "missing field `messageID`"},
        {part_with(R"("text":null,"text":"again")"), "duplicate field `text`"},
        {part_with(R"("cost":"3")"), "invalid type: string \"3\", expected f64"},
        {part_with(R"("time":{"start":1200.0})"), "invalid type: floating point `1200.0`, expected i64"},
        {part_with(R"("tokens":{"input":1.2e3})"), "invalid type: floating point `1200.0`, expected i64"},
        {part_with(R"("time":{"end":9223372036854775808})"), "invalid value: integer `9223372036854775808`, expected i64"},
        {part_with(R"("state":{"input":{}})"), "missing field `status`"},
        {part_with(R"("state":{"status":"completed","output":{"text":"x"}})"), "invalid type: map, expected a string"},
        {part_with(R"("state":[])"), "invalid type: sequence, expected struct OpenCodeToolState"},
        {part_with(R"("files":["a",null])"), "invalid type: null, expected a string"},
        {part_with(R"("synthetic":1)"), "invalid type: integer `1`, expected a boolean"},
        {part_with(R"("source":)" + nested(127)), "recursion limit exceeded"},
        {part_with("") + "{}", "trailing characters"},
        {part_with("") + ",", "trailing characters"},
    };
    for (const Case& c : cases) {
        auto part = parse_opencode_part_json(c.text);
        ASSERT_FALSE(part) << c.text;
        // Including " at line " in the prefix makes the whole problem text match, not just its
        // beginning, without counting columns for each case.
        EXPECT_TRUE(part.error().starts_with(c.problem + " at line ")) << c.text << "\n" << part.error();
    }
}

TEST(OpenCodePartTest, SkipsUnknownKeysHoweverDeepAndAcceptsTrailingWhiteSpace) {
    // The record's own brace is one level, so 126 arrays inside source make 127 levels and pass,
    // while the 127 arrays in the table above make 128 and fail. A value under an unknown key is
    // not held to that limit.
    EXPECT_TRUE(parse_opencode_part_json(part_with(R"("other":)" + nested(300)) + " \r\n\t"));
    EXPECT_TRUE(parse_opencode_part_json(part_with(R"("source":)" + nested(126))));
    // Column 10 is the final letter of null, counted from 1. The wrong type is reported ahead of
    // the three fields that are also missing.
    EXPECT_EQ(parse_opencode_part_json(R"({"id":null})").error(),
              "invalid type: null, expected a string at line 1 column 10");
}

}  // namespace
}  // namespace sessalink::providers::opencode
