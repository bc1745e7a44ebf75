/*
 * Sends single Codex lines through the parser, the entry converter and the canonical writer, and
 * compares the JSON that comes out. One helper object stands for one file: it keeps what has to
 * carry over between lines, such as the count of repeated timestamps and the last running token
 * total. Tests therefore take a fresh object where lines must not affect each other, and keep one
 * where the effect is what they check. Two small builders wrap a payload as an event or a response
 * item.
 */
#include "providers/codex/converter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "canonical/canonical_writer.h"

namespace sessalink::providers::codex {
namespace {
using nlohmann::json;

// One file's lines through one parser and converter: the canonical text of each line, or
// "none", or "error: {message}".
class Conversion {
public:
    // Each stage has its own prefix on failure, so an expected text also says which stage refused
    // the line. An entry can be absent without an error, as for lines that give nothing, and this
    // has to be tested before the double dereference below.
    std::string convert(std::string_view text) {
        auto line = parser_.parse(text);
        if (!line) return "parse error: " + line.error().message;
        auto entry = converter_.convert_codex_entry(*line, context_);
        if (!entry) return "error: " + entry.error();
        if (!*entry) return "none";
        std::string out;
        if (auto written = serialize_canonical_entry(**entry, out); !written) return "write error: " + written.error();
        return out;
    }

private:
    CodexLineParser parser_;
    CodexEntryConverter converter_;
    // Lives as long as the object, so lines have to be passed in file order.
    RolloutContext context_;
};

// The payload goes in verbatim and must be a complete JSON value. With the default timestamp,
// lines of one file share their time, which is what makes them repeats of each other.
std::string event(std::string_view payload, std::string_view timestamp = "2025-01-01T10:00:00.000Z") {
    return R"({"timestamp":")" + std::string(timestamp) + R"(","type":"event_msg","payload":)" + std::string(payload) +
           "}";
}

std::string item(std::string_view payload) {
    return R"({"timestamp":"2025-01-01T10:00:00.000Z","type":"response_item","payload":)" + std::string(payload) + "}";
}

TEST(CodexConverterTest, GoldenLineAndItsRepeatWithinAFile) {
    // An event type the converter does not know still gives a line, marked with a warning in its
    // metadata.
    const std::string golden = event(R"({"type":"task_started"})");
    const std::string expected =
        R"({"uuid":"1e170556-034b-0e09-1e17-0556034b0e09","timestamp":"2025-01-01T10:00:00.000Z","type":"meta",)"
        R"("sessionId":"unknown","provider":"codex","userType":"external","message":{"role":"assistant","content":""},)"
        R"("providerMetadata":{"codex_type":"event_msg","event_type":"task_started","warning":"unknown event_msg type"},)"
        R"("isMeta":true})";
    // Holds two uuids per run in the order repeat, meta, so 0 and 2 are the same line in different
    // runs, as are 1 and 3.
    std::vector<std::string> uuids;
    for (int run = 0; run < 2; ++run) {
        Conversion file;
        EXPECT_EQ(file.convert(golden), expected);
        EXPECT_EQ(file.convert(event(R"({"type":"agent_message","message":"x"})")), "none");  // takes no identifier
        // Has the timestamp and the session id "unknown" of the golden line, so only the repeat
        // number can tell their uuids apart.
        const json repeat = json::parse(file.convert(event(R"({"type":"token_count","info":null})")));
        const json meta = json::parse(file.convert(
            R"({"timestamp":"2025-01-01T10:00:00.000Z","type":"session_meta","payload":{"id":"s","timestamp":"p","cwd":"/w","originator":"o"}})"));
        uuids.insert(uuids.end(), {repeat["uuid"], meta["uuid"]});
    }
    EXPECT_NE(uuids[0], "1e170556-034b-0e09-1e17-0556034b0e09");
    // The 1 stands for one earlier entry with this timestamp and session. Had the agent_message in
    // between been counted, it would have to be 2.
    EXPECT_EQ(uuids[0], codex_entry_uuid("2025-01-01T10:00:00.000Z", "unknown", 1));
    EXPECT_NE(uuids[1], uuids[0]);
    EXPECT_EQ(uuids[0], uuids[2]);  // the same on every conversion
    EXPECT_EQ(uuids[1], uuids[3]);
}

TEST(CodexConverterTest, SessionMetaAndTurnContextCarryTheirWholePayloadSorted) {
    Conversion file;
    // Compared as text, so the order of keys counts. In the metadata they are sorted, the absent
    // parts of `git` appear as null, and the unknown key "extra" is left out.
    EXPECT_EQ(
        file.convert(R"({"timestamp":"T","type":"session_meta","payload":{"originator":"cli","id":"s1","timestamp":"P",)"
                     R"("cwd":"/w","cli_version":"0.5","git":{"branch":"main"},"extra":1}})"),
        R"({"uuid":")" + codex_entry_uuid("T", "s1") +
            R"(","timestamp":"T","type":"meta","sessionId":"s1","provider":"codex","cwd":"/w","gitBranch":"main",)"
            R"("version":"0.5","userType":"external","message":{"role":"assistant","content":"Session started"},)"
            R"("providerMetadata":{"SessionMeta":{"cli_version":"0.5","cwd":"/w","git":{"branch":"main",)"
            R"("commit_hash":null,"repository_url":null},"id":"s1","originator":"cli","timestamp":"P"}},"isMeta":true})");
    // Unlike session_meta, this keeps unknown keys such as "z". Of the two "a" keys the later one
    // wins, and the absent model becomes null. The session stays "unknown" although the line
    // before named s1, and the uuid is that of a first entry: repeats are counted per timestamp
    // and session, and the earlier "T" belonged to s1.
    EXPECT_EQ(file.convert(
                  R"({"timestamp":"T","type":"turn_context","payload":{"z":1,"cwd":"/w","a":{"y":1,"b":2},"a":{"k":0}}})"),
              R"({"uuid":")" + codex_entry_uuid("T", "unknown") +
                  R"(","timestamp":"T","type":"meta","sessionId":"unknown","provider":"codex","cwd":"/w",)"
                  R"("userType":"external","message":{"role":"assistant","content":""},)"
                  R"("providerMetadata":{"TurnContext":{"a":{"k":0},"cwd":"/w","model":null,"z":1}},"isMeta":true})");
    // An empty `git` and a missing version leave their fields out of the line itself, while the
    // metadata still has the version's key, with null.
    const json bare = json::parse(file.convert(
        R"({"timestamp":"U","type":"session_meta","payload":{"id":"s1","timestamp":"P","cwd":"/w","originator":"o","git":{}}})"));
    EXPECT_FALSE(bare.contains("gitBranch"));
    EXPECT_FALSE(bare.contains("version"));
    EXPECT_EQ(bare["providerMetadata"]["SessionMeta"]["cli_version"], nullptr);
}

TEST(CodexConverterTest, EventsAndItemsBecomeTheirCanonicalLines) {
    struct Case {
        std::string line;
        json expected;  // the line less uuid, timestamp, sessionId, provider and userType; or a text
    };
    // The message of lines that carry no text; the token and web search cases share it.
    const json meta_message = {{"role", "assistant"}, {"content", ""}};
    const json token_meta = {{"codex_type", "event_msg"}, {"event_type", "token_count"}};
    // The type is passed separately because it need not equal the role. Only the exact role "user"
    // gives a user line: "developer" and "User" keep their role but become assistant lines. Text
    // parts are joined by newlines and parts without text are skipped, so "a", no text and "b"
    // give "a\nb". Content that is neither a list nor a string, such as 5, gives an empty text.
    auto message_item = [](json message, std::string type) {
        return json{{"type", type},
                    {"message", std::move(message)},
                    {"providerMetadata", {{"codex_type", "response_item"}, {"item_type", "message"}}}};
    };
    // Null leaves `usage` out altogether, while an empty object is written as such: `info` null
    // gives the first, `info` {} the second. Counts that are negative or not whole are dropped, so
    // 12.5 and -1 vanish and the 7 cached tokens remain. Larger ones keep their low 32 bits:
    // 4294967297 is 2^32 + 1 and gives 1.
    auto token_line = [&](json usage) {
        json message = meta_message;
        if (!usage.is_null()) message["usage"] = std::move(usage);
        return json{{"type", "meta"}, {"message", message}, {"providerMetadata", token_meta}, {"isMeta", true}};
    };
    // Arguments given as a string are parsed into the tool's input, whereas a call's output stays
    // the text it was, even when it is JSON itself. An empty output becomes "(no output)", but one
    // that is missing or an object is an error reported with length 0. An empty call id is an
    // error as well, although its output "ok" has length 2. A missing role or function name also
    // fails the line.
    const std::vector<Case> cases = {
        {event(R"({"type":"token_count","info":null})"), token_line(nullptr)},
        {event(R"({"type":"token_count","info":{}})"), token_line(json::object())},
        {event(R"({"type":"token_count","info":{"last_token_usage":{"input_tokens":12.5,"output_tokens":-1,"cached_input_tokens":7}}})"),
         token_line({{"cache_read_input_tokens", 7}})},
        {event(R"({"type":"token_count","info":{"last_token_usage":{"input_tokens":4294967297,"output_tokens":3}}})"),
         token_line({{"input_tokens", 1}, {"output_tokens", 3}})},
        {event(R"({"type":"user_message","message":"hi"})"), "none"},
        {event(R"({"type":"agent_reasoning","text":"hm"})"), "none"},
        {item(R"({"type":"message","role":"developer","content":[{"text":"a"},{"type":"x"},{"type":"y","text":"b"}]})"),
         message_item({{"role", "developer"}, {"content", "a\nb"}}, "assistant")},
        {item(R"({"type":"message","role":"User","content":[]})"),
         message_item({{"role", "User"}, {"content", ""}}, "assistant")},
        {item(R"({"type":"message","role":"user","content":"hi"})"),
         message_item({{"role", "user"}, {"content", "hi"}}, "user")},
        {item(R"({"type":"message","role":"assistant","content":5})"),
         message_item({{"role", "assistant"}, {"content", ""}}, "assistant")},
        {item(R"({"type":"reasoning","summary":[{"type":"summary_text","text":"think"}]})"),
         {{"type", "assistant"},
          {"message", {{"role", "assistant"}, {"content", "think"}}},
          {"providerMetadata", {{"codex_type", "response_item"}, {"item_type", "reasoning"}}}}},
        {item(R"({"type":"function_call","name":"shell","call_id":"c1","arguments":"{\"cmd\": [\"ls\"]}"})"),
         {{"type", "assistant"},
          {"message",
           {{"role", "assistant"},
            {"content", {{{"type", "tool_use"}, {"id", "c1"}, {"name", "shell"}, {"input", {{"cmd", {"ls"}}}}}}}}},
          {"providerMetadata", {{"codex_type", "response_item"}, {"item_type", "function_call"}}}}},
        {item(R"({"type":"function_call_output","call_id":"c1","output":"{\"output\":\"x\"}"})"),
         {{"type", "user"},
          {"message",
           {{"role", "user"},
            {"content",
             {{{"type", "tool_result"}, {"tool_use_id", "c1"}, {"content", "{\"output\":\"x\"}"}, {"is_error", false}}}}}},
          {"providerMetadata", {{"codex_type", "response_item"}, {"item_type", "function_call_output"}}}}},
        {item(R"({"type":"function_call_output","call_id":"c1","output":""})"),
         {{"type", "user"},
          {"message",
           {{"role", "user"},
            {"content",
             {{{"type", "tool_result"}, {"tool_use_id", "c1"}, {"content", "(no output)"}, {"is_error", false}}}}}},
          {"providerMetadata", {{"codex_type", "response_item"}, {"item_type", "function_call_output"}}}}},
        {item(R"({"type":"web_search_call","status":"done"})"),
         {{"type", "assistant"},
          {"message", meta_message},
          {"providerMetadata",
           {{"codex_type", "response_item"}, {"item_type", "web_search_call"}, {"warning", "unknown response_item type"}}}}},
        {item(R"({"type":"message","content":"x"})"), "error: Missing role in message"},
        {item(R"({"type":"function_call","name":7})"), "error: Missing function name"},
        {item(R"({"type":"function_call_output","call_id":"c1","output":{"a":1}})"),
         "error: Tool result missing required fields: call_id='c1', output length=0"},
        {item(R"({"type":"function_call_output","call_id":"c1"})"),
         "error: Tool result missing required fields: call_id='c1', output length=0"},
        {item(R"({"type":"function_call_output","call_id":"","output":"ok"})"),
         "error: Tool result missing required fields: call_id='', output length=2"},
    };
    for (const Case& c : cases) {
        // A new file for each case. The cases share timestamp and session, so in one file the
        // later ones would count as repeats and get other uuids than the one expected below.
        Conversion file;
        const std::string converted = file.convert(c.line);
        // A string stands for the helper's own answer, "none" or an error, which is not JSON and
        // must not reach the parse below.
        if (c.expected.is_string()) {
            EXPECT_EQ(converted, c.expected.get<std::string>()) << c.line;
            continue;
        }
        json line = json::parse(converted);
        EXPECT_EQ(line["uuid"], codex_entry_uuid("2025-01-01T10:00:00.000Z", "unknown")) << c.line;
        EXPECT_EQ(line["provider"], "codex");
        EXPECT_EQ(line["userType"], "external");
        // Removed so that the table holds only what differs from case to case.
        for (const char* common : {"uuid", "timestamp", "sessionId", "provider", "userType"}) line.erase(common);
        // Compares values, not text, so the order of keys plays no part here; the tests above pin
        // it.
        EXPECT_EQ(line, c.expected) << c.line;
    }
}

// Codex repeats a token count with an unchanged running total after a tool call, and its input
// count includes the cached tokens, which the canonical input count leaves out.
TEST(CodexConverterTest, TokenCountsAddOnlyWhenTheRunningTotalChangesAndInputLeavesOutCachedTokens) {
    // Takes the running total first and the latest step second.
    auto count = [](std::string_view total, std::string_view last) {
        return event(R"({"type":"token_count","info":{"total_token_usage":)" + std::string(total) +
                     R"(,"last_token_usage":)" + std::string(last) + "}}");
    };
    // The three fit together: `first` plus `step` gives `second`, as 9590 + 9710 = 19300 input,
    // 4795 + 4805 = 9600 cached and 12 + 8 = 20 output tokens.
    const std::string first = R"({"input_tokens":9590,"cached_input_tokens":4795,"output_tokens":12})";
    const std::string second = R"({"input_tokens":19300,"cached_input_tokens":9600,"output_tokens":20})";
    const std::string step = R"({"input_tokens":9710,"cached_input_tokens":4805,"output_tokens":8})";
    Conversion file;
    // Gives null when the line has no usage. All calls share one file, so each result depends on
    // the totals of the calls before it, and their order matters.
    auto usage_of = [&](const std::string& line) {
        return json::parse(file.convert(line))["message"].value("usage", json());
    };
    // With no earlier total the first count is taken: 9590 input less 4795 cached leaves 4795.
    EXPECT_EQ(usage_of(count(first, first)),
              json({{"input_tokens", 4795}, {"output_tokens", 12}, {"cache_read_input_tokens", 4795}}));
    EXPECT_EQ(usage_of(count(first, first)), nullptr);  // repeated after a tool call
    // The total has changed, so the step counts, not the total: 9710 - 4805 = 4905.
    EXPECT_EQ(usage_of(count(second, step)),
              json({{"input_tokens", 4905}, {"output_tokens", 8}, {"cache_read_input_tokens", 4805}}));
    EXPECT_EQ(usage_of(count(second, step)), nullptr);
    // More cached than input (a faulty count) gives no input rather than a wrapped-around one.
    EXPECT_EQ(usage_of(count(R"({"input_tokens":1})", R"({"input_tokens":3,"cached_input_tokens":5})")),
              json({{"input_tokens", 0}, {"cache_read_input_tokens", 5}}));
}

TEST(CodexConverterTest, FunctionCallArgumentsThatAreNoDocumentGiveNullAndAMissingCallIdTheLinesOwnId) {
    Conversion file;
    // Arguments that do not parse fail no line: the call is kept, with null as its input.
    const json not_json = json::parse(file.convert(item(R"({"type":"function_call","name":"f","arguments":"{oops"})")));
    const auto& block = not_json["message"]["content"][0];
    EXPECT_EQ(block["input"], nullptr);
    // With no `call_id` in the line, the block takes the uuid of the entry that holds it.
    EXPECT_EQ(block["id"], not_json["uuid"]);
    const json object = json::parse(
        file.convert(item(R"({"type":"function_call","name":"f","arguments":{"b":1,"a":[2]}})")));
    // Arguments that are already an object are taken as they are, without the parsing a string
    // needs.
    EXPECT_EQ(object["message"]["content"][0]["input"], json({{"a", {2}}, {"b", 1}}));
}

}  // namespace
}  // namespace sessalink::providers::codex
