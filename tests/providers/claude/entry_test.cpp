/*
 * Checks how one JSON line becomes a ClaudeEntry or an error with its position, and how
 * parse_claude_log_entry reads its smaller record. The tests reuse one ClaudeEntryParser for
 * several lines, also after refused ones, so a result must not depend on the line before.
 */
#include "providers/claude/entry.h"

#include <gtest/gtest.h>

namespace sessalink::providers::claude {
namespace {

TEST(ClaudeEntryTest, ReadsTheRecordAndLeavesNullAndMissingKeysAbsent) {
    ClaudeEntryParser parser;
    // A null uuid is absent, while an empty sessionId is present. The unknown key `extra` may be
    // nested and even repeated, and blanks after the object are allowed.
    auto entry = parser.parse(
        R"({"type":"user","uuid":null,"sessionId":"","isSidechain":false,"extra":{"a":[1,{"b":2}]},"extra":[],)"
        R"("toolUseResult":{"b":1,"a":2}}  )");
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->type, ClaudeEntryType::User);
    EXPECT_FALSE(entry->uuid);
    EXPECT_EQ(entry->session_id, "");
    EXPECT_EQ(entry->is_sidechain, false);
    EXPECT_FALSE(entry->timestamp);
    EXPECT_FALSE(entry->message);
    ASSERT_TRUE(entry->tool_use_result);

    auto minimal = parser.parse(R"({"type":"summary"})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->type, ClaudeEntryType::Summary);
}

TEST(ClaudeEntryTest, RefusesLinesThatBreakTheRecordWithThePositionedReason) {
    struct Case {
        const char* line;
        const char* error;
    };
    // The column is that of the last character read: in the first row the closing quote of
    // "progress" is character 18. The other rows give only a part of the message. A known key may
    // not appear twice, unlike an unknown one.
    const Case cases[] = {
        {R"({"type":"progress"})", "unknown variant `progress`, expected one of `user`, `assistant`, `meta`, `system`, "
                                   "`file-history-snapshot`, `summary` at line 1 column 18"},
        {R"({"type":"User"})", "unknown variant `User`"},
        {R"({"type":null})", "invalid type: null, expected a string"},
        {R"({"uuid":"a"})", "missing field `type`"},
        {R"({"type":"user","isSidechain":"false"})", "invalid type: string \"false\", expected a boolean"},
        {R"({"type":"user","uuid":"a","uuid":"b"})", "duplicate field `uuid`"},
        {R"({"type":"user","cwd":5})", "invalid type: integer `5`, expected a string"},
        {R"({"type":"system","content":{"x":1}})", "invalid type: map, expected a string"},
        {R"({"type":"user"} x)", "trailing characters"},
        {R"("user")", "expected struct ClaudeEntry"},
        {"not json {", "expected"},
    };
    ClaudeEntryParser parser;
    for (const Case& c : cases) {
        auto entry = parser.parse(c.line);
        ASSERT_FALSE(entry) << c.line;
        EXPECT_NE(entry.error().find(c.error), std::string::npos) << c.line << " -> " << entry.error();
        // Rows that name no position are still checked for having one.
        EXPECT_NE(entry.error().find(" at line 1 column "), std::string::npos) << entry.error();
    }
}

TEST(ClaudeEntryTest, LogEntryReadsBothKeysAsOptionalTexts) {
    auto both = parse_claude_log_entry(R"({"sessionId":"s","timestamp":"t","x":{}})");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->session_id, "s");
    EXPECT_EQ(both->timestamp, "t");
    auto neither = parse_claude_log_entry(R"({"type":"user"})");
    ASSERT_TRUE(neither);
    EXPECT_FALSE(neither->session_id);
    // Here `type` is not needed and missing keys are fine, but a timestamp that is a number fails
    // the whole line.
    EXPECT_FALSE(parse_claude_log_entry(R"({"timestamp":5})"));
}

}  // namespace
}  // namespace sessalink::providers::claude
