/*
 * Converts Gemini chats into line-based JSON copies and checks the text, the place and the
 * failures of each conversion. Most tests go through the fixture's convert, which writes a chat,
 * converts it and returns the lines after the first; tests that need the raw text, the first line
 * or an error call convert_gemini_session themselves. The later tests follow a session from an
 * unresolved folder to its project, and hold the reusable GeminiChatConverter to the results of
 * the one-off conversion.
 */
#include "providers/gemini/converter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/utf8_text.h"
#include "providers/gemini/gemini_home.h"
#include "providers/gemini/registry.h"
#include "support/text_files.h"

namespace sessalink::providers::gemini {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// GoogleTest builds a new fixture for each test, so tests do not share a home. Calls to convert
// within one test do share it, and with the default id they write the same chat and copy again.
class GeminiConversionTest : public ::testing::Test {
protected:
    // A failed conversion is recorded and gives an empty list, because a fatal assertion cannot be
    // used in a function that returns a value. Callers therefore check the size before they index.
    std::vector<json> convert(const std::string& messages_after_first, std::string_view session_id = "s-1") {
        const fs::path file = gemini_.write_chat(std::string(session_id) + ".json", gemini_.chat(messages_after_first));
        auto copy = convert_gemini_session(file, session_id);
        // The streamed text is evaluated only when the check fails, so the error is not touched on
        // success.
        EXPECT_TRUE(copy) << copy.error().message << ": " << copy.error().cause.value_or("");
        if (!copy) return {};
        EXPECT_EQ(*copy, gemini_.copy_of(session_id));
        auto lines = json_lines(*copy);
        lines.erase(lines.begin());  // the user message that names the project
        return lines;
    }

    testing::GeminiHome gemini_;
};

TEST_F(GeminiConversionTest, WritesToolCallsResultsThenTheMessageLine) {
    const std::string message = R"({"id":"g1","timestamp":"2025-01-01T10:01:00Z","type":"gemini","content":"Done.",
        "model":"gemini-2.5-pro","tokens":{"input":10,"output":5,"cached":2,"thoughts":3,"tool":1,"total":21},
        "thoughts":[{"subject":"Plan","description":"Read the file","timestamp":"t"}],
        "toolCalls":[
          {"id":"c1","name":"read_file","args":{"b":1,"a":2},"status":"success",
           "result":[{"functionResponse":{"response":{"output":{"b":1,"a":2}}}}]},
          {"id":"c2","name":"run","result":[{"functionResponse":{"response":{"error":"failed"}}}]}]})";
    const std::string cwd = gemini_.project.string();
    const std::string head = R"("timestamp":"2025-01-01T10:01:00Z",)";
    // Starts with the quote that closes the session id, which the expected lines leave open after
    // s-1.
    const std::string tail = R"(","provider":"gemini-code","cwd":")" + cwd + R"(",)";

    const fs::path file = gemini_.write_chat("s-1.json", gemini_.chat(message));
    auto copy = convert_gemini_session(file, "s-1");
    ASSERT_TRUE(copy) << copy.error().message;
    std::vector<std::string> lines;
    // Kept in a named string because the loop walks views into it; the lines are then copied out.
    const std::string text = read_text_file(*copy);
    for (std::string_view line : platform::split_lines(text)) lines.emplace_back(line);
    EXPECT_FALSE(text.ends_with('\n'));
    // One line that names the project, a call and a result line for each of the two tool calls,
    // and the message itself: 1 + 2 * 2 + 1 = 6.
    ASSERT_EQ(lines.size(), 6u);
    // Compared as raw text, since parsing would hide the order of members. The line's own members
    // keep a fixed order that starts with uuid, while the arguments come out sorted: b, a in the
    // chat becomes a, b here.
    EXPECT_EQ(lines[1], R"({"uuid":"c1",)" + head + R"("type":"assistant","sessionId":"s-1)" + tail +
                            R"("userType":"external","message":{"role":"assistant","content":[{"type":"tool_use","id":"c1",)"
                            R"("name":"read_file","input":{"a":2,"b":1}}],"model":"gemini-2.5-pro"},)"
                            R"("providerMetadata":{"gemini_type":"tool_call","tool_status":"success"}})");
    // The result line takes its uuid from the call id plus "_result" and points back to the call
    // through parentUuid. Its content is the output object written out as a JSON string, again
    // with sorted keys.
    EXPECT_EQ(lines[2], R"({"uuid":"c1_result",)" + head + R"("type":"user","sessionId":"s-1)" + tail +
                            R"("parentUuid":"c1","userType":"external","message":{"role":"user","content":[{"type":)"
                            R"("tool_result","tool_use_id":"c1","content":"{\"a\":2,\"b\":1}","is_error":false}],)"
                            R"("model":"gemini-2.5-pro"},"providerMetadata":{"gemini_type":"tool_result"}})");
    // The second call has neither a status nor arguments, and both read as null.
    EXPECT_EQ(json::parse(lines[3])["providerMetadata"]["tool_status"], nullptr);
    EXPECT_EQ(json::parse(lines[3])["message"]["content"][0]["input"], nullptr);
    // Without an output member the whole response becomes the content. The missing status makes it
    // an error.
    EXPECT_EQ(json::parse(lines[4])["message"]["content"][0]["content"], R"({"error":"failed"})");
    EXPECT_EQ(json::parse(lines[4])["message"]["content"][0]["is_error"], true);
    // Each thought becomes "subject: description" ahead of the text block. Usage is derived from
    // the counts: input 10 - 2 cached = 8, and output 5 + 3 thoughts + 1 tool = 9.
    EXPECT_EQ(lines[5], R"({"uuid":"g1",)" + head + R"("type":"assistant","sessionId":"s-1)" + tail +
                            R"("userType":"external","message":{"role":"assistant","content":[{"type":"thinking",)"
                            R"("thinking":"Plan: Read the file"},{"type":"text","text":"Done."}],"model":"gemini-2.5-pro",)"
                            R"("usage":{"input_tokens":8,"output_tokens":9,"cache_read_input_tokens":2}},)"
                            R"("providerMetadata":{"gemini_thoughts":[{"description":"Read the file","subject":"Plan",)"
                            R"("timestamp":"t"}],"gemini_type":"gemini","has_thoughts":true,"has_tool_calls":true}})");
}

// Gemini counts cached tokens within its input; the canonical input leaves them out, so that input
// plus cache reads is the prompt once (a real 0.20.2 turn: 9,215 input, 4,607 of them cached).
TEST_F(GeminiConversionTest, CachedTokensAreNotCountedTwice) {
    struct Case {
        int input;
        int cached;
        int expected_input;
    };
    // The last row has more cached tokens than input, 3 against 7, and must stop at 0 rather than
    // go negative or wrap around.
    for (const Case c : {Case{9215, 4607, 4608}, Case{10, 0, 10}, Case{5, 5, 0}, Case{3, 7, 0}}) {
        const std::string message = R"({"id":"g1","timestamp":"t","type":"gemini","content":"Hi.","tokens":{"input":)" +
                                    std::to_string(c.input) + R"(,"output":12,"cached":)" + std::to_string(c.cached) +
                                    R"(,"thoughts":0,"tool":0,"total":1}})";
        const auto lines = convert(message);
        ASSERT_EQ(lines.size(), 1u);
        const json& usage = lines[0]["message"]["usage"];
        EXPECT_EQ(usage["input_tokens"], c.expected_input) << c.input << "/" << c.cached;
        EXPECT_EQ(usage["cache_read_input_tokens"], c.cached);
    }
}

TEST_F(GeminiConversionTest, ToolResultTextAndErrorFlag) {
    struct Case {
        std::string call_members;
        std::string content;
        bool is_error;
    };
    // The content is the response's output if there is one, otherwise the functionResponse value,
    // otherwise the whole result list. A string output keeps its JSON quotes and escapes. Only the
    // exact status "success" clears the error flag: "Success" and a missing status both count as
    // errors.
    const std::vector<Case> cases = {
        {R"("status":"success","result":[{"functionResponse":{"response":{"output":"a \"b\""}}}])", R"("a \"b\"")", false},
        {R"("status":"error","result":[])", "[]", true},
        {R"("status":"Success","result":[{"text":"x"},2])", R"([{"text":"x"},2])", true},
        {R"("result":[{"functionResponse":{"id":"f"}}])", R"({"id":"f"})", true},
        {R"("result":[{"functionResponse":"plain"}])", R"("plain")", true},
    };
    for (const Case& c : cases) {
        // The empty content means that the message adds no line of its own, which leaves just the
        // call and its result.
        auto lines = convert(R"({"id":"g","timestamp":"t","type":"gemini","content":"",
            "toolCalls":[{"id":"c","name":"n",)" +
                             c.call_members + "}]}");
        ASSERT_EQ(lines.size(), 2u) << c.call_members;
        const json& block = lines[1]["message"]["content"][0];
        EXPECT_EQ(block["content"], c.content) << c.call_members;
        EXPECT_EQ(block["is_error"], c.is_error) << c.call_members;
    }
}

TEST_F(GeminiConversionTest, MessageLinesByTypeThoughtsAndContent) {
    struct Case {
        std::string members;
        std::string type;
        std::string role;
        // A plain string when there are no thinking blocks, otherwise a list of blocks.
        json content;
        bool has_thoughts;
    };
    // Types are matched exactly, so "Gemini" falls to meta just as info and error do, with the
    // assistant role. An empty thought list still counts as having thoughts but leaves the content
    // a string. In the last row the empty text adds no block after the thinking one.
    const std::vector<Case> cases = {
        {R"("type":"user","content":"hi")", "user", "user", "hi", false},
        {R"("type":"assistant","content":"ok")", "assistant", "assistant", "ok", false},
        {R"("type":"info","content":"note")", "meta", "assistant", "note", false},
        {R"("type":"Gemini","content":"x")", "meta", "assistant", "x", false},
        {R"("type":"error","content":"","thoughts":[])", "meta", "assistant", "", true},
        {R"("type":"gemini","content":"","thoughts":[{"subject":"S","description":"D","timestamp":"t"}])", "assistant",
         "assistant", json::array({{{"type", "thinking"}, {"thinking", "S: D"}}}), true},
    };
    for (const Case& c : cases) {
        auto lines = convert(R"({"id":"m","timestamp":"t",)" + c.members + "}");
        ASSERT_EQ(lines.size(), 1u) << c.members;
        EXPECT_EQ(lines[0]["type"], c.type) << c.members;
        EXPECT_EQ(lines[0]["message"]["role"], c.role) << c.members;
        EXPECT_EQ(lines[0]["message"]["content"], c.content) << c.members;
        // Held as const, because looking up a missing member of a mutable json object would insert
        // it.
        const json& metadata = lines[0]["providerMetadata"];
        EXPECT_EQ(metadata["has_thoughts"], c.has_thoughts) << c.members;
        EXPECT_EQ(metadata["has_tool_calls"], false) << c.members;
        EXPECT_EQ(metadata.contains("gemini_thoughts"), c.has_thoughts) << c.members;
        EXPECT_FALSE(lines[0]["message"].contains("usage"));
    }
    // With no text, thoughts or tool calls the message writes nothing, so only the first line
    // remains and convert drops that.
    EXPECT_TRUE(convert(R"({"id":"m","timestamp":"t","type":"gemini","content":""})").empty());
}

TEST_F(GeminiConversionTest, LinesCarryTheFilesSessionIdAndTheCopyTheGivenOne) {
    const fs::path file = gemini_.write_chat("session-a.json", gemini_.chat("", "inner-id"));
    auto copy = convert_gemini_session(file, "session-a");
    ASSERT_TRUE(copy) << copy.error().message;
    EXPECT_EQ(*copy, gemini_.copy_of("session-a"));
    // The first argument after the file decides only the name of the copy; the id within the lines
    // is read from the chat.
    EXPECT_EQ(json_lines(*copy)[0]["sessionId"], "inner-id");
}

TEST_F(GeminiConversionTest, FailuresLeaveAnEarlierCopyAsItWas) {
    const fs::path file = gemini_.write_chat("s-1.json", gemini_.chat());
    ASSERT_TRUE(convert_gemini_session(file, "s-1"));
    // Taken from a good conversion, so that a failing one that clears or half-writes the copy
    // shows up as a difference.
    const std::string earlier = read_text_file(gemini_.copy_of("s-1"));
    struct Case {
        std::string text;
        std::string message;
    };
    // Has no messages at all. A chat with messages but no path is filed under a "gemini-" folder
    // instead of failing.
    const std::string no_path = R"({"sessionId":"s","projectHash":")" + gemini_.hash +
                                R"(","startTime":"a","lastUpdated":"b","messages":[]})";
    // The byte 0xff fails while the file is read, before any parsing, so that message names the
    // file. In the tool result row the empty list counts as content, "[]" of length 2, and it is
    // the empty id that is refused.
    const std::vector<Case> cases = {
        {"{", "Failed to parse Gemini session JSON"},
        {"\xff", "Failed to read Gemini JSON file: " + file.string()},
        {gemini_.chat(R"({"id":"g","timestamp":"t","type":"gemini","content":"",
            "toolCalls":[{"id":"","name":"n","result":[]}]})"),
         "Tool result missing required fields: id='', content length=2"},
        {no_path, "Failed to get canonical path: No CWD available - session will not be cached until CWD is found"},
    };
    for (const Case& c : cases) {
        write_text_file(file, c.text);
        auto copy = convert_gemini_session(file, "s-1");
        ASSERT_FALSE(copy) << c.message;
        EXPECT_EQ(copy.error().message, c.message);
        EXPECT_EQ(read_text_file(gemini_.copy_of("s-1")), earlier);
    }
    // A file that does not exist must report a cause, whose wording is left open.
    auto missing = convert_gemini_session(gemini_.chats / "none.json", "none");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().cause);

    // The same empty id is accepted when the call has no result, since only a result line needs an
    // id to refer to. The call line then carries an empty uuid.
    write_text_file(file, gemini_.chat(R"({"id":"g","timestamp":"t","type":"gemini","content":"",
        "toolCalls":[{"id":"","name":"n"}]})"));
    auto without_result = convert_gemini_session(file, "s-1");
    ASSERT_TRUE(without_result) << without_result.error().message;
    EXPECT_EQ(json_lines(*without_result)[1]["uuid"], "");
}

// Most sessions of older tool versions name no path of their project (a real 0.20.2 chat, trimmed):
// such a session is filed under the name the project listing shows, "gemini-" and the hash's first
// eight characters, and moves to its project, leaving no copy behind, once that is known: through
// the registry, or through a later message of its own.
TEST_F(GeminiConversionTest, ASessionThatNamesNoPathIsFiledUnderTheListingsNameUntilItsProjectIsKnown) {
    const std::string quiet_messages =
        R"({"id":"bc5fd8bc","timestamp":"2026-12-15T03:03:49.596Z","type":"user","content":"[[plain]] Say hello."},)"
        R"({"id":"04331689","timestamp":"2026-12-15T03:03:51.629Z","type":"gemini",)"
        R"("content":"Hello from the fake Gemini API.","thoughts":[],"model":"gemini-2.5-flash"})";
    // The extra text goes straight after the last message, so it must be empty or begin with a
    // comma.
    const auto chat = [&](const std::string& more) {
        return R"({"sessionId":"51753777","projectHash":")" + gemini_.hash +
               R"(","startTime":"2026-12-15T03:03:49.596Z","lastUpdated":"2026-12-15T03:03:59.452Z","messages":[)" +
               quiet_messages + more + "]}";
    };
    const fs::path unresolved_folder = gemini_.home.data_dir() / "sessions" / "gemini-code" /
                                       ("gemini-" + gemini_.hash.substr(0, 8));
    // Names a file inside the project, while the cwd expected later is the project folder itself,
    // not the path as written.
    const std::string naming_message = R"(,{"id":"u2","timestamp":"t","type":"user","content":"see )" +
                                       gemini_.project.string() + R"(/notes.txt"})";
    struct Case {
        const char* how;
        std::string later_chat;
        bool register_project;
    };
    // Each round changes one thing only: the first registers the project and leaves the chat as it
    // was, the second leaves the registry and adds a message.
    for (const Case& c : {Case{"registry", chat(""), true}, Case{"own message", chat(naming_message), false}}) {
        SCOPED_TRACE(c.how);
        // Starts each round without the projects file, so that the project saved in the registry
        // round cannot resolve the next round too early.
        fs::remove(gemini_.home.data_dir() / "providers" / "gemini-code-projects.json");
        const fs::path file = gemini_.write_chat("session-q.json", chat(""));
        GeminiProjectRegistry registry;
        // A stale entry that does not hash to the folder resolves nothing.
        add_gemini_registry_entry(registry, gemini_.hash, (gemini_.home.path() / "elsewhere").string(), "elsewhere");
        ASSERT_TRUE(save_gemini_registry(registry));

        auto unresolved = convert_gemini_session(file, "session-q");
        ASSERT_TRUE(unresolved) << unresolved.error().message;
        EXPECT_EQ(*unresolved, unresolved_folder / "session-q.jsonl");
        const auto lines = json_lines(*unresolved);
        // One line for each message. The opening line that names the project is left out, as there
        // is no project to name.
        ASSERT_EQ(lines.size(), 2u);
        // The member has to be missing altogether, not null or empty.
        for (const json& line : lines) EXPECT_FALSE(line.contains("cwd")) << line;

        if (c.register_project) {
            add_gemini_registry_entry(registry, gemini_.hash, gemini_.project.string(), "shop");
            ASSERT_TRUE(save_gemini_registry(registry));
        }
        // In the registry round this writes the same text again, so the move must not depend on
        // the chat having changed.
        write_text_file(file, c.later_chat);
        auto resolved = convert_gemini_session(file, "session-q");
        ASSERT_TRUE(resolved) << resolved.error().message;
        EXPECT_EQ(*resolved, gemini_.copy_of("session-q"));
        EXPECT_EQ(json_lines(*resolved)[0]["cwd"], gemini_.project.string());
        // Checks the folder and not just the file: this was its only copy, so the folder has to go
        // too.
        EXPECT_FALSE(fs::exists(unresolved_folder)) << "the unresolved copy stays";
    }
}

// The watcher reads and parses a rewritten chat once, through simdjson where it can: its copies and
// failures are those of the whole conversion, one converter reused from chat to chat.
TEST_F(GeminiConversionTest, TheWatchersConverterGivesTheWholeConversionsCopiesAndFailures) {
    const std::string reply = R"({"id":"g1","timestamp":"t","type":"gemini","content":"Done.","thoughts":[],
        "tokens":{"input":10,"output":5,"cached":2,"thoughts":3,"tool":1,"total":21},
        "toolCalls":[{"id":"c1","name":"read_file","args":{"b":1,"a":"é"},"status":"success",
                      "result":[{"functionResponse":{"response":{"output":"text\n"}}}]}]})";
    std::string strict = gemini_.chat(reply);
    // Index 1 is just after the opening brace. The repeated member is what sets this chat apart
    // from the first row.
    strict.insert(1, R"("x":1,"x":2,)");
    const std::string unresolved = R"({"sessionId":"s","projectHash":")" + gemini_.hash +
                                   R"(","startTime":"a","lastUpdated":"b","messages":[{"id":"u","timestamp":"t",)"
                                   R"("type":"user","content":"hi"}]})";
    const std::vector<std::pair<const char*, std::string>> chats = {
        {"read by simdjson", gemini_.chat(reply)},
        {"read strictly", strict},
        {"not resolved", unresolved},
        {"not JSON", "{"},
        {"not UTF-8", "\xff"},
        {"no messages", R"({"sessionId":"s","projectHash":"h","startTime":"a","lastUpdated":"b","messages":[]})"},
        {"a result without id", gemini_.chat(R"({"id":"g","timestamp":"t","type":"gemini","content":"",
            "toolCalls":[{"id":"","name":"n","result":[]}]})")},
    };
    // Shared by all rows on purpose: anything one chat left behind in it, even a chat that failed
    // halfway, would show in the next result.
    GeminiChatConverter converter;
    for (const auto& [name, text] : chats) {
        SCOPED_TRACE(name);
        const fs::path file = gemini_.write_chat("session-w.json", text);
        auto whole = convert_gemini_session(file, "session-w");
        // The text has to be read before the copy is removed. The removal then makes sure that the
        // file compared below was written by the converter and not left by the first conversion.
        const std::string whole_text = whole ? read_text_file(*whole) : "";
        if (whole) fs::remove(*whole);
        auto watched = converter.convert(file, "session-w");
        // Once both are known to agree, checking the first result is enough to know that either
        // both errors or both values can be read.
        ASSERT_EQ(watched.has_value(), whole.has_value());
        if (!whole) {
            EXPECT_EQ(watched.error().message, whole.error().message);
            continue;
        }
        EXPECT_EQ(watched->path, *whole);
        EXPECT_EQ(read_text_file(watched->path), whole_text);
        // The size reported is that of the copy in bytes, not of the chat it came from.
        EXPECT_EQ(watched->size, whole_text.size());
        // The converter reports a cwd exactly when the copy's lines carry one, so a chat filed
        // without a project must leave it unset.
        EXPECT_EQ(watched->cwd.has_value(), whole_text.find(R"("cwd":)") != std::string::npos);
    }
}

}  // namespace
}  // namespace sessalink::providers::gemini
