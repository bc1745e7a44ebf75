/*
 * Sends odd Gemini chats through the folder scan and through the strict conversion, and requires
 * the same copy or the same failure from both. Each row also states whether the simdjson reader
 * alone accepts the chat, so that both the quick route and the fallback are exercised. The scan
 * runs first and its copy is removed before the conversion writes its own.
 */
#include "providers/gemini/chat_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "logs/log_entry.h"
#include "logs/logging.h"
#include "providers/gemini/converter.h"
#include "providers/gemini/gemini_home.h"
#include "providers/gemini/scanner.h"

namespace sessalink::providers::gemini {
namespace {
namespace fs = std::filesystem;

// Copies the chat into a padded string because simdjson may read past the end of the text. Only
// success counts here; the view that was read is dropped.
bool read_through_simdjson(const std::string& chat) {
    const simdjson::padded_string padded(chat);
    ChatViewReader reader;
    return reader.read(padded).has_value();
}

// The members are spliced in before the closing brace, so they must be empty or begin with a
// comma.
std::string message_json(std::string_view members) {
    return R"({"id":"m","timestamp":"2025-01-01T10:00:01.000Z","type":"gemini","content":"x")" + std::string(members) +
           "}";
}

// The members may also close this call and open further ones, as the row with results of every
// shape does; the last call is left open for the "}]" added here.
std::string tool_call(std::string_view members) {
    return message_json(R"(,"toolCalls":[{"id":"c1","name":"read_file")" + std::string(members) + "}]");
}

// The scan reads a chat through simdjson where it can and strictly otherwise; either way its copy
// and its failure are the ones the conversion of the chat read strictly gives.
TEST(GeminiChatView, TheScanOfOddChatsEqualsTheStrictConversion) {
    struct Case {
        const char* name;
        std::string message;
        bool fast;
    };
    // The flag tells only whether simdjson takes the chat, not whether the conversion succeeds:
    // the tool result without a call id is read quickly all the same. 4294967295 is the largest
    // 32-bit count, so adding 7 thought and 1 tool tokens to that output needs a wider sum.
    const Case cases[] = {
        {"escapes and surrogate pairs",
         message_json(R"(,"model":"g\u00e9\n","thoughts":[{"subject":"\ud83d\ude00 \"q\"","description":"a\\b\tc\/",)"
                      R"("timestamp":"t"}])"),
         true},
        {"a thought list that is empty and tokens at their top",
         message_json(R"(,"thoughts":[],"tokens":{"input":4294967295,"output":4294967295,"cached":0,"thoughts":7,)"
                      R"("tool":1,"total":3})"),
         true},
        {"null optional members", message_json(R"(,"toolCalls":null,"thoughts":null,"tokens":null,"model":null)"), true},
        {"unknown members, nested deep", message_json(R"(,"extra":{"a":[[[{"b":null}]]]},"more":1e5)"), true},
        {"free-form arguments with repeated keys and odd numbers",
         tool_call(R"(,"args":{"z":1.50,"a":-12,"a":2.5e-8,"file_path":"/x","file_path":["/y",3]},"status":null)"), true},
        {"results of every shape",
         tool_call(R"(,"result":[{"functionResponse":{"response":{"output":"o","output":"last"}}}],)"
                   R"("status":"success"},{"id":"c2","name":"n","result":["text"]},)"
                   R"({"id":"c3","name":"n","result":[{"functionResponse":7}]},)"
                   R"({"id":"c4","name":"n","result":[{"functionResponse":{"id":1}}]},)"
                   R"({"id":"c5","name":"n","result":[{"functionResponse":{"response":[1]}}]},)"
                   R"({"id":"c6","name":"n","result":[]},{"id":"c7","name":"n","result":null)"),
         true},
        {"a number beyond 64 bits", tool_call(R"(,"args":{"n":123456789012345678901234567890})"), false},
        {"a negative zero", tool_call(R"(,"args":{"n":-0})"), false},
        {"a token count that is not a u32",
         message_json(R"(,"tokens":{"input":1.0,"output":0,"cached":0,"thoughts":0,"tool":0,"total":0})"), false},
        {"a repeated member of a record", message_json(R"(,"model":"a","model":"b")"), false},
        {"a missing member of a record", message_json(R"(,"thoughts":[{"subject":"s","timestamp":"t"}])"), false},
        {"a mistyped member", message_json(R"(,"toolCalls":{})"), false},
        {"a tool result without its call id",
         message_json(R"(,"toolCalls":[{"id":"","name":"n","result":[{"functionResponse":{"response":{"output":"o"}}}]}])"),
         true},
        {"a lone surrogate", message_json(R"(,"model":"\udc00")"), false},
        {"text that is not UTF-8", message_json(",\"model\":\"\xff\""), false},
    };
    for (const Case& c : cases) {
        testing::GeminiHome gemini;
        const std::string chat = gemini.chat(c.message);
        EXPECT_EQ(read_through_simdjson(chat), c.fast) << c.name;
        const fs::path file = gemini.write_chat("session-x.json", chat);
        auto scanned = scan_gemini_sessions(gemini.gemini, std::nullopt);
        ASSERT_TRUE(scanned) << c.name;
        std::optional<std::string> copy;
        // A chat that cannot be converted does not fail the scan; it is just not listed, and the
        // copy stays unset.
        if (!scanned->empty()) {
            copy = read_text_file((*scanned)[0].file_path);
            // Removed after reading, so that a copy found later can only come from the conversion
            // below.
            fs::remove((*scanned)[0].file_path);
        }
        auto whole = convert_gemini_session(file, "session-x");
        if (whole) {
            // An unset copy equals no text, so this also fails when the scan dropped a chat that
            // converts.
            EXPECT_EQ(copy, read_text_file(*whole)) << c.name;
            continue;
        }
        EXPECT_FALSE(copy) << c.name;
        auto logs = read_provider_logs("gemini-code");
        ASSERT_TRUE(logs) << c.name;
        // The scan reports a dropped chat only through the provider log, so the reason is looked
        // up there: the cause if there is one, otherwise the message. It may stand anywhere within
        // an entry.
        const std::string reason = whole.error().cause.value_or(whole.error().message);
        EXPECT_TRUE(std::any_of(logs->begin(), logs->end(),
                                [&](const LogEntry& entry) { return entry.message.find(reason) != std::string::npos; }))
            << c.name << ": " << reason;
    }
}

}  // namespace
}  // namespace sessalink::providers::gemini
