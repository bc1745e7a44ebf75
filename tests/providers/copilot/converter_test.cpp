/*
 * Checks how one line of a Copilot event log becomes a canonical entry. Each line goes through the
 * reader, the converter and the canonical writer, and the written text is parsed again, so the
 * tests judge what would end up in a file. The cases cover the kinds of event, the shapes that
 * tool inputs and outputs may take, and which tool completions are refused.
 */
#include "providers/copilot/converter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "canonical/canonical_writer.h"

namespace sessalink::providers::copilot {
namespace {
using nlohmann::json;

// A line that cannot be read marks the test as failed but still gives an empty event, so the
// caller can go on.
CopilotEvent event_of(std::string_view line) {
    auto event = read_copilot_event(line);
    EXPECT_TRUE(event) << event.error();
    return event.value_or(CopilotEvent{});
}

// An error from the converter or the writer is passed on unchanged, which lets tests compare its
// text. Parsing the result makes comparisons independent of key order and spacing.
Result<json> converted(std::string_view line, const std::optional<std::string>& cwd = "/w/shop") {
    auto entry = convert_copilot_event(event_of(line), "s-1", cwd);
    if (!entry) return std::unexpected(entry.error());
    std::string text;
    if (auto written = serialize_canonical_entry(*entry, text); !written) return std::unexpected(written.error());
    return json::parse(text);
}

TEST(CopilotConverterTest, EveryEventKindBecomesOneEntry) {
    struct Case {
        const char* line;
        // Compared whole, so a field too many fails as surely as one missing.
        const char* expected;  // the canonical line, as JSON
    };
    // The tool cases show how ids are chosen. In e5 the toolCallId is a number, so the event's own
    // id is used, even though a callId is there. In e6 there is no call id at all, so the result
    // refers to e6 and its own uuid gets "_result" added. The arguments of e5 are a string holding
    // JSON and become an object, while the array result of e6 becomes JSON text.
    const Case cases[] = {
        {R"({"id":"e1","timestamp":"t1","type":"session.start","parentId":"p0","data":{"version":1,"sessionId":"x"}})",
         R"({"uuid":"e1","timestamp":"t1","type":"meta","sessionId":"s-1","provider":"github-copilot","cwd":"/w/shop",
             "parentUuid":"p0","message":{"role":"meta","content":"Session started"},
             "providerMetadata":{"sessionId":"x","version":1},"isMeta":true})"},
        {R"({"id":"e2","timestamp":"t2","type":"user.message","data":{"content":["not text"]}})",
         R"({"uuid":"e2","timestamp":"t2","type":"user","sessionId":"s-1","provider":"github-copilot","cwd":"/w/shop",
             "userType":"external","message":{"role":"user","content":""},"providerMetadata":{"copilot_type":"user"}})"},
        {R"({"id":"e3","timestamp":"t3","type":"assistant.message","data":{"text":"hi","intentionSummary":"s"}})",
         R"({"uuid":"e3","timestamp":"t3","type":"assistant","sessionId":"s-1","provider":"github-copilot","cwd":"/w/shop",
             "userType":"external","message":{"role":"assistant","content":"hi"},
             "providerMetadata":{"copilot_type":"copilot","has_intention":true}})"},
        {R"({"id":"e4","timestamp":"t4","type":"session.info","data":{"message":"note","infoType":"model"}})",
         R"({"uuid":"e4","timestamp":"t4","type":"meta","sessionId":"s-1","provider":"github-copilot","cwd":"/w/shop",
             "userType":"external","message":{"role":"meta","content":"note"},
             "providerMetadata":{"copilot_type":"info","infoType":"model"},"isMeta":true})"},
        {R"({"id":"e5","timestamp":"t5","type":"tool.execution_start","data":{"toolCallId":7,"callId":"c9","name":"view","arguments":"{\"path\":\"/w\"}","toolTitle":"View"}})",
         R"({"uuid":"e5","timestamp":"t5","type":"assistant","sessionId":"s-1","provider":"github-copilot","cwd":"/w/shop",
             "userType":"external","message":{"role":"assistant","content":[{"type":"tool_use","id":"e5","name":"view","input":{"path":"/w"}}]},
             "providerMetadata":{"copilot_type":"tool_call_requested","has_intention":false,"has_tool_title":true}})"},
        {R"({"id":"e6","timestamp":"t6","type":"tool.execution_complete","data":{"result":{"content":["a"]}}})",
         R"({"uuid":"e6_result","timestamp":"t6","type":"user","sessionId":"s-1","provider":"github-copilot","cwd":"/w/shop",
             "parentUuid":"e6","userType":"external",
             "message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"e6","content":"[\"a\"]","is_error":false}]},
             "providerMetadata":{"copilot_type":"tool_result"}})"},
        {R"({"id":"e7","timestamp":"t7","type":"abort","data":null})",
         R"({"uuid":"e7","timestamp":"t7","type":"meta","sessionId":"s-1","provider":"github-copilot","cwd":"/w/shop",
             "userType":"external","message":{"role":"meta","content":"Session aborted: unknown"},
             "providerMetadata":{"copilot_type":"abort","reason":"unknown"},"isMeta":true})"},
        {R"({"id":"e8","timestamp":"t8","type":"Session.Start","data":{"content":"x"}})",
         R"({"uuid":"e8","timestamp":"t8","type":"meta","sessionId":"s-1","provider":"github-copilot","cwd":"/w/shop",
             "userType":"external","message":{"role":"assistant","content":"x"},
             "providerMetadata":{"copilot_type":"Session.Start","warning":"unknown_type"},"isMeta":true})"},
    };
    // Weak input still gives an entry: e2 has content that is not text and ends up empty, and e7
    // has null data and gets the reason "unknown". Types are matched by exact case, so e8 is not a
    // session start; it is kept as meta with a warning.
    for (const Case& c : cases) {
        auto entry = converted(c.line);
        ASSERT_TRUE(entry) << c.line << ": " << entry.error();
        EXPECT_EQ(*entry, json::parse(c.expected)) << entry->dump();
    }
    EXPECT_EQ(converted(cases[0].line), converted(cases[0].line));  // nothing random or from the clock
    // Without a working folder the key is left out, not written as null.
    EXPECT_FALSE(converted(cases[1].line, std::nullopt)->contains("cwd"));
}

TEST(CopilotConverterTest, ToolInputsAndOutputs) {
    // The argument is pasted right after the tool name, so it has to begin with a comma or be
    // empty.
    auto input = [](std::string_view arguments) {
        auto entry = converted(R"({"id":"e","timestamp":"t","type":"tool.execution_start","data":{"toolName":"bash")" +
                               std::string(arguments) + "}}");
        return (*entry)["message"]["content"][0]["input"];
    };
    // Not JSON, so the string is kept as it is, unlike the arguments of e5 above, which parse to
    // an object.
    EXPECT_EQ(input(R"(,"arguments":"ls -la")"), json("ls -la"));
    EXPECT_EQ(input(R"(,"arguments":[1])"), json::parse("[1]"));
    EXPECT_EQ(input(""), json(nullptr));

    auto output = [](std::string_view result) {
        auto entry = converted(
            R"({"id":"e","timestamp":"t","type":"tool.execution_complete","data":{"callId":"c","result":)" +
            std::string(result) + "}}");
        return (*entry)["message"]["content"][0]["content"].get<std::string>();
    };
    // A string result is used bare, and other values become their JSON text. A null result
    // therefore gives the four letters "null" and is not refused.
    EXPECT_EQ(output("42"), "42");
    EXPECT_EQ(output(R"({"exitCode":0})"), R"({"exitCode":0})");
    EXPECT_EQ(output("null"), "null");
    EXPECT_EQ(output(R"("done")"), "done");

    auto missing = converted(
        R"({"id":"e","timestamp":"t","type":"tool.execution_complete","data":{"toolCallId":"c","result":""}})");
    // An empty string leaves nothing to show, so the conversion fails and names the call and the
    // length.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Tool result missing required fields: call_id='c', result_content length=0");
}

// A denied or failed tool writes no result, only its reason: the call still gets its result, marked
// as an error. The first line is the real bash call's completion, denied.
TEST(CopilotConverterTest, FailedToolsKeepTheirError) {
    struct Case {
        const char* data;
        const char* content;
        bool is_error;
    };
    // The reason may be an object with a message or a bare string. In the third case the result's
    // text wins over the error's, yet the block is still marked as an error. In the last, success
    // is the string "false" and not a boolean, so it does not count as a failure.
    const Case cases[] = {
        {R"({"toolCallId":"call_00029efe53da8689","model":"fake-model","turnId":"0","success":false,)"
         R"("error":{"message":"The user rejected this tool call.","code":"denied"}})",
         "The user rejected this tool call.", true},
        {R"({"toolCallId":"c","success":false,"error":"timed out"})", "timed out", true},
        {R"({"toolCallId":"c","success":false,"error":{"message":"x"},"result":{"content":"partial"}})", "partial", true},
        {R"({"toolCallId":"c","success":true,"result":{"content":"ok"}})", "ok", false},
        {R"({"toolCallId":"c","success":"false","result":"ok"})", "ok", false},
    };
    for (const Case& c : cases) {
        auto entry = converted(R"({"id":"e","timestamp":"t","type":"tool.execution_complete","data":)" +
                               std::string(c.data) + "}");
        ASSERT_TRUE(entry) << c.data << ": " << entry.error();
        const json& block = (*entry)["message"]["content"][0];
        EXPECT_EQ(block["content"], c.content) << c.data;
        EXPECT_EQ(block["is_error"], c.is_error) << c.data;
    }
    // A failure that gives no reason at all is still refused as before.
    auto silent = converted(
        R"({"id":"e","timestamp":"t","type":"tool.execution_complete","data":{"toolCallId":"c","success":false}})");
    // With neither a result nor a reason there is no text for the block, so the error is the one
    // an empty result gets.
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "Tool result missing required fields: call_id='c', result_content length=0");
}

}  // namespace
}  // namespace sessalink::providers::copilot
