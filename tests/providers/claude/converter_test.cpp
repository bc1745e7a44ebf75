/*
 * Takes single Claude Code lines through parsing, conversion and canonical serialisation, and
 * compares the final text. convert() folds these steps into one string whose prefix ("parse: ",
 * "error: " or "write: ") tells which of them failed. user() supplies valid ids, so a test spells
 * out only the keys it is about.
 */
#include "providers/claude/converter.h"

#include <gtest/gtest.h>

#include "canonical/canonical_writer.h"

namespace sessalink::providers::claude {
namespace {

// The canonical line of one Claude Code line, or the conversion's error; "" for no line.
std::string convert(std::string_view line) {
    ClaudeEntryParser parser;
    auto entry = parser.parse(line);
    if (!entry) return "parse: " + entry.error();
    auto converted = convert_claude_entry(*entry);
    if (!converted) return "error: " + converted.error();
    // A conversion can succeed and still hold no entry, which is why the value is dereferenced
    // twice further down.
    if (!*converted) return "";
    std::string out;
    if (auto written = serialize_canonical_entry(**converted, out); !written) return "write: " + written.error();
    return out;
}

// A fragment without braces or a closing comma, so whatever user() appends must be empty or begin
// with a comma.
constexpr const char* kIds = R"("uuid":"u","timestamp":"2025-01-01T00:00:00Z","sessionId":"s")";

std::string user(std::string_view rest) { return std::string(R"({"type":"user",)") + kIds + std::string(rest) + "}"; }

TEST(ClaudeConverterTest, LeavesOutTheKindsTheTranscriptDoesNotCarry) {
    EXPECT_EQ(convert(R"({"type":"summary","summary":"x"})"), "");
    EXPECT_EQ(convert(R"({"type":"file-history-snapshot","snapshot":{}})"), "");
    EXPECT_EQ(convert(R"({"type":"system","subtype":"compact_boundary"})"), "");
    EXPECT_EQ(convert(R"({"type":"system"})"), "");
}

TEST(ClaudeConverterTest, ChecksIdsInOrderThenTheMessage) {
    // Each line adds one id, and the error moves on to the next missing one. The timestamp "t"
    // gets past this stage, so its format is not checked before sessionId.
    EXPECT_EQ(convert(R"({"type":"user"})"), "error: Missing uuid in Claude entry");
    EXPECT_EQ(convert(R"({"type":"user","uuid":"u"})"), "error: Missing timestamp in Claude entry");
    EXPECT_EQ(convert(R"({"type":"user","uuid":"u","timestamp":"t"})"), "error: Missing sessionId in Claude entry");
    // A message that is a bare text, has no content, or has null or numeric content ends in the
    // same general error, without the detail.
    for (const char* message : {R"("text")", R"({"role":"user"})",
                                R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":null}]})",
                                R"({"role":"user","content":5})"}) {
        EXPECT_EQ(convert(user(std::string(R"(,"message":)") + message)), "error: Failed to parse message content")
            << message;
    }
}

TEST(ClaudeConverterTest, BuildsTheCanonicalLine) {
    // Without a message key, a user entry gets an empty message with the role "assistant".
    EXPECT_EQ(convert(user("")),
              R"({"uuid":"u","timestamp":"2025-01-01T00:00:00Z","type":"user","sessionId":"s","provider":"claude-code",)"
              R"("message":{"role":"assistant","content":""}})");

    const std::string line = convert(user(
        R"(,"parentUuid":"NULL","isMeta":true,"userType":"external","requestId":"r","toolUseResult":{"b":1,"a":[2]},)"
        R"("message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":""},)"
        R"({"type":"tool_result","tool_use_id":"t2","content":" "},{"type":"image","source":{}}]})"));
    // An empty tool result becomes "(no output)", but one holding a blank is kept; an image
    // becomes the text "[image]". "NULL" in capitals stays as a parent id, while "null" and "" are
    // dropped below. One piece uses the x delimiter because its text contains `)"`, which would
    // end a plain raw string.
    EXPECT_EQ(line,
              R"({"uuid":"u","timestamp":"2025-01-01T00:00:00Z","type":"user","sessionId":"s","provider":"claude-code",)"
              R"("parentUuid":"NULL","userType":"external","message":{"role":"user","content":[)"
              R"x({"type":"tool_result","tool_use_id":"t","content":"(no output)"},)x"
              R"({"type":"tool_result","tool_use_id":"t2","content":" "},{"type":"text","text":"[image]"}]},)"
              R"("isMeta":true,"requestId":"r","toolUseResult":{"a":[2],"b":1}})");

    for (const char* parent : {R"("null")", R"("")"}) {
        EXPECT_EQ(convert(user(std::string(R"(,"parentUuid":)") + parent)).find("parentUuid"), std::string::npos);
    }
    // An empty uuid counts as present, so it is written out and not reported as missing. A
    // toolUseResult may be a plain text as well as an object.
    const std::string empty_id = convert(
        R"({"type":"assistant","uuid":"","timestamp":"t","sessionId":"s","toolUseResult":"plain"})");
    EXPECT_TRUE(empty_id.starts_with(R"({"uuid":"",)")) << empty_id;
    EXPECT_TRUE(empty_id.ends_with(R"("toolUseResult":"plain"})")) << empty_id;
}

}  // namespace
}  // namespace sessalink::providers::claude
