/*
 * Pins down how parse_gemini_session_json turns the text of a chat file into a session, and which
 * file names count as chat files. Small builders wrap a fragment step by step, from tool call to
 * message to session, so that a case spells out just the part it is about. One test feeds faulty
 * texts and compares the exact error, position included; the next feeds odd but valid texts and
 * looks at the parsed fields. The expected columns are counted over the builders' literals, so
 * changing the length of those moves them.
 */
#include "providers/gemini/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sessalink::providers::gemini {
namespace {

// 55 characters long, after the 81 that session_with puts before it. With the closing `]}` a
// session ends at column 138, so a stray x after one space is reported at column 140.
const std::string kMessage = R"({"id":"m","timestamp":"t","type":"user","content":"hi"})";

std::string session_with(const std::string& message) {
    return R"({"sessionId":"s","projectHash":"h","startTime":"a","lastUpdated":"b","messages":[)" + message + "]}";
}

// The message with `members` added before its closing brace.
std::string message_with(const std::string& members) {
    // `members` must not be empty, or the comma before it would dangle.
    return kMessage.substr(0, kMessage.size() - 1) + "," + members + "}";
}

// The literal ends in a comma after the name, so `members` must hold at least one key. Before it
// lie 81 + 55 + 34 = 170 characters of the session.
std::string tool_call_with(const std::string& members) {
    return message_with(R"("toolCalls":[{"id":"c","name":"n",)" + members + "}]");
}

std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(GeminiChatFile, RefusesTheWholeDocumentAtItsFirstFault) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Left open so that a case can add a total or leave it out. 4294967296 is 2^32, one more than
    // a u32 holds.
    const std::string tokens = R"("tokens":{"input":1,"output":2,"cached":3,"thoughts":4,"tool":5)";
    // A wrong scalar is counted into the column, as the null that ends at 84, while a wrong array
    // or object is refused before its bracket: the key `result` with its colon ends at 179, and
    // the map is reported there. A missing field shows at the closing brace, and a duplicate right
    // after the second key, even if the first value was null.
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"[]", "invalid type: sequence, expected struct GeminiSession at line 1 column 0"},
        {R"({"sessionId":"s","projectHash":"h","startTime":"a","lastUpdated":"b"})",
         "missing field `messages` at line 1 column 69"},
        {R"({"sessionId":"s","projectHash":"h","startTime":"a","lastUpdated":"b","messages":null})",
         "invalid type: null, expected a sequence at line 1 column 84"},
        {session_with(R"({"id":"m","timestamp":"t","type":"user","content":[{"text":"hi"}]})"),
         "invalid type: sequence, expected a string at line 1 column 131"},
        {session_with(message_with(tokens + R"(,"total":4294967296})")),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 218"},
        {session_with(message_with(tokens + R"(,"total":-1})")),
         "invalid value: integer `-1`, expected u32 at line 1 column 210"},
        {session_with(message_with(tokens + R"(,"total":3.0})")),
         "invalid type: floating point `3.0`, expected u32 at line 1 column 211"},
        {session_with(message_with(tokens + R"(,"total":-0})")),
         "invalid type: floating point `-0.0`, expected u32 at line 1 column 210"},
        {session_with(message_with(tokens + "}")), "missing field `total` at line 1 column 200"},
        {session_with(message_with(R"("model":null,"model":"g")")), "duplicate field `model` at line 1 column 156"},
        {session_with(tool_call_with(R"("result":{})")), "invalid type: map, expected a sequence at line 1 column 179"},
        {session_with(tool_call_with(R"("args":)" + nested_arrays(123))), "recursion limit exceeded at line 1 column 300"},
        {session_with(tool_call_with(R"("extra":)" + nested_arrays(123))),
         "recursion limit exceeded at line 1 column 301"},
        {session_with(kMessage) + " x", "trailing characters at line 1 column 140"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_gemini_session_json(c.text);
        // Reading error() needs a failed result, so a text that parses ends the test here.
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

TEST(GeminiChatFile, ReadsListedKeysAndPassesOverTheRest) {
    // Unlisted keys may repeat (x, displayName), unlike listed ones. In args, which is kept as
    // free JSON, the last of two equal keys wins, so a becomes 3.
    const std::string message = R"({"id":"m1","timestamp":"2025-01-01T10:00:00Z","type":"gemini","content":"Done.",
        "x":1,"x":[1,2],
        "toolCalls":[{"id":"c1","name":"read_file","args":{"b":1,"a":2,"a":3,"big":18446744073709551615},
                      "result":[{"functionResponse":{"response":{"output":"ok"}}}],"status":"success",
                      "displayName":"ReadFile","displayName":"again"},
                     {"id":"c2","name":"ls","args":null}],
        "thoughts":[{"subject":"Plan","description":"Read it","timestamp":"t","extra":true}],
        "tokens":{"input":10,"output":5,"cached":2,"thoughts":3,"tool":1,"total":4294967295,"more":{}},
        "model":"gemini-2.5-pro"})";
    // An unlisted key of the session itself may nest 200 levels deep, while one inside a tool call
    // runs into the recursion limit, as the `extra` case above shows. White space after the
    // document is allowed.
    const std::string text = R"({"ignored":)" + nested_arrays(200) + R"(,"sessionId":"s","projectHash":"h",
        "startTime":"a","lastUpdated":"b","messages":[)" +
                             message + "," + kMessage + "]}\n \t\r\n";

    auto parsed = parse_gemini_session_json(text);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->messages.size(), 2u);
    const GeminiMessage& first = parsed->messages[0];
    ASSERT_TRUE(first.tool_calls);
    ASSERT_EQ(first.tool_calls->size(), 2u);
    const ToolCall& call = (*first.tool_calls)[0];
    // big is 2^64 - 1, which must come back as an exact integer and not as a rounded double. The
    // keys come out sorted, not in the order of the text.
    EXPECT_EQ(call.args->dump(), R"({"a":3,"b":1,"big":18446744073709551615})");
    EXPECT_EQ(call.result->size(), 1u);
    EXPECT_EQ(call.status, "success");
    EXPECT_FALSE((*first.tool_calls)[1].args);
    EXPECT_FALSE((*first.tool_calls)[1].result);
    EXPECT_FALSE((*first.tool_calls)[1].status);
    ASSERT_TRUE(first.thoughts);
    EXPECT_EQ((*first.thoughts)[0].description, "Read it");
    EXPECT_EQ(first.tokens->total, 4294967295u);
    EXPECT_EQ(first.model, "gemini-2.5-pro");

    const GeminiMessage& plain = parsed->messages[1];
    EXPECT_FALSE(plain.tool_calls || plain.thoughts || plain.tokens || plain.model);
    // An explicit null for these four keys must read like a missing key, although `messages`
    // refuses null.
    auto nulls = parse_gemini_session_json(
        session_with(message_with(R"("toolCalls":null,"thoughts":null,"tokens":null,"model":null)")));
    ASSERT_TRUE(nulls) << nulls.error();
    const GeminiMessage& nulled = nulls->messages[0];
    EXPECT_FALSE(nulled.tool_calls || nulled.thoughts || nulled.tokens || nulled.model);

    // Session, messages, message, toolCalls and the call are five levels, so 122 arrays reach
    // level 127 and pass, while the 123 used above reach 128 and are refused.
    auto deepest = parse_gemini_session_json(session_with(tool_call_with(R"("args":)" + nested_arrays(122))));
    EXPECT_TRUE(deepest) << deepest.error();
}

TEST(GeminiChatFile, ChatFileNames) {
    // The part between `session-` and `.json` may be empty.
    for (const char* name : {"session-2025-01-01T10-00-abc.json", "session-.json"}) {
        EXPECT_TRUE(is_gemini_chat_file_name(name)) << name;
    }
    // Prefix and suffix must match in full and in case, and a name that is not valid UTF-8 is
    // refused.
    for (const char* name : {"notes.json", ".session-x.json", "session-x.JSON", "session-x.json.bak", "session-x.jsonl",
                             "session-\xff.json"}) {
        EXPECT_FALSE(is_gemini_chat_file_name(name)) << name;
    }
}

}  // namespace
}  // namespace sessalink::providers::gemini
