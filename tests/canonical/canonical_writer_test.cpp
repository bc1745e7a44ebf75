/*
 * Pins the exact text the canonical writer produces, since key order, omitted keys and escapes all
 * show in a string comparison. Most tests start from minimal_entry, change a few members and
 * compare the result of line_of with a literal. Free-form values may borrow from a simdjson
 * parser, so Parsed keeps parser and element together while an entry refers to them. The last
 * tests cover joining entries into a transcript, undoing a failed line and cutting an entry loose
 * from its parser.
 */
#include "canonical/canonical_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "canonical/message_reader.h"

namespace sessalink {
namespace {

// Fills just the members whose keys the smallest line has. The optional ones stay unset, so a
// further key in an expected line comes from the change its test makes.
CanonicalEntry minimal_entry() {
    CanonicalEntry entry;
    entry.uuid = "u1";
    entry.timestamp = "2025-01-02T03:04:05.678Z";
    entry.type = CanonicalEntryType::User;
    entry.session_id = "s1";
    entry.provider = "claude-code";
    entry.message = MessageContent{"user", std::string("hi"), std::nullopt, std::nullopt};
    return entry;
}

// A failed write is reported with its error but does not end the test, because the ASSERT macros
// cannot be used in a function that returns a value.
std::string line_of(const CanonicalEntry& entry) {
    std::string out;
    auto status = serialize_canonical_entry(entry, out);
    EXPECT_TRUE(status) << status.error();
    return out;
}

// Keeps the parser alive for as long as the elements it hands out are used.
struct Parsed {
    simdjson::dom::parser parser;
    simdjson::dom::element element;

    // The element points into memory the parser owns, so it is usable only until that parser is
    // destroyed or parses again.
    explicit Parsed(std::string_view json) {
        EXPECT_EQ(parser.parse(json.data(), json.size()).get(element), simdjson::SUCCESS);
    }
};

TEST(CanonicalWriter, MinimalEntryHasOnlyTheRequiredKeys) {
    EXPECT_EQ(line_of(minimal_entry()),
              R"({"uuid":"u1","timestamp":"2025-01-02T03:04:05.678Z","type":"user","sessionId":"s1",)"
              R"("provider":"claude-code","message":{"role":"user","content":"hi"}})");
}

TEST(CanonicalWriter, FullEntryKeepsTheDeclaredOrder) {
    // The keys stand out of order at both levels, "stdout" before "exit" and "z" before "code", so
    // the expected line shows that nested objects are sorted too.
    Parsed result(R"({"stdout":"ok","exit":{"z":1,"code":0}})");
    CanonicalEntry entry = minimal_entry();
    entry.type = CanonicalEntryType::Assistant;
    entry.cwd = "/home/dev/proj";
    entry.git_branch = "main";
    entry.version = "2.1.0";
    entry.parent_uuid = "u0";
    entry.is_sidechain = false;
    entry.user_type = "external";
    entry.message = MessageContent{
        "assistant",
        std::vector<ContentBlock>{
            ThinkingBlock{"hmm"},
            TextBlock{"done"},
            ToolUseBlock{"t1", "Bash", nlohmann::json{{"command", "ls"}, {"timeout", 5}}},
        },
        "model-x",
        TokenUsage{10, 20, 30, 40},
    };
    // A list of pairs that begin with strings becomes an object, and nlohmann::json keeps its keys
    // sorted, so "a" is written before "b".
    entry.provider_metadata = nlohmann::json{{"b", 1.5}, {"a", nullptr}};
    entry.is_meta = false;
    entry.request_id = "req_1";
    // Borrows from result, which has to stay alive until line_of has written the entry.
    entry.tool_use_result = result.element;

    EXPECT_EQ(line_of(entry),
              R"({"uuid":"u1","timestamp":"2025-01-02T03:04:05.678Z","type":"assistant","sessionId":"s1",)"
              R"("provider":"claude-code","cwd":"/home/dev/proj","gitBranch":"main","version":"2.1.0",)"
              R"("parentUuid":"u0","isSidechain":false,"userType":"external","message":{"role":"assistant",)"
              R"("content":[{"type":"thinking","thinking":"hmm"},{"type":"text","text":"done"},)"
              R"({"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls","timeout":5}}],)"
              R"("model":"model-x","usage":{"input_tokens":10,"output_tokens":20,"cache_creation_input_tokens":30,)"
              R"("cache_read_input_tokens":40}},"providerMetadata":{"a":null,"b":1.5},"isMeta":false,)"
              R"("requestId":"req_1","toolUseResult":{"exit":{"code":0,"z":1},"stdout":"ok"}})");
}

TEST(CanonicalWriter, FreeFormInputIsWrittenWithSortedKeysInEveryForm) {
    Parsed parsed(R"({"b":1,"a":2})");
    // The same value in three holders. The nlohmann value sorted its keys when it was parsed, the
    // simdjson element still has "b" first and needs sorting on the way out, and the text is
    // already in order.
    const FreeFormJson forms[] = {nlohmann::json::parse(R"({"b":1,"a":2})"), parsed.element,
                                  SortedJsonText{R"({"a":2,"b":1})"}};
    for (const FreeFormJson& input : forms) {
        std::string out;
        platform::JsonWriter writer(out);
        serialize_content_block(writer, ToolUseBlock{"t1", "Read", input});
        ASSERT_TRUE(writer.status());
        EXPECT_EQ(out, R"({"type":"tool_use","id":"t1","name":"Read","input":{"a":2,"b":1}})");
    }
}

TEST(CanonicalWriter, MemberValueForms) {
    struct Case {
        std::string name;
        std::function<void(CanonicalEntry&)> change;
        std::string expected_tail;
    };
    // The opening shared by the cases. A tail starts at the first key after the provider, which is
    // "message" unless a case sets a member that goes before it, such as isSidechain.
    const std::string head =
        R"({"uuid":"u1","timestamp":"2025-01-02T03:04:05.678Z","type":"user","sessionId":"s1","provider":"claude-code",)";
    const Case cases[] = {
        {"escapes", [](CanonicalEntry& e) { e.message.content = std::string("a\nb\tc\x1f/\xc3\xa9"); },
         R"("message":{"role":"user","content":"a\nb\tc\u001f/é"}})"},
        {"empty usage", [](CanonicalEntry& e) { e.message.usage = TokenUsage{}; },
         R"("message":{"role":"user","content":"hi","usage":{}}})"},
        {"some counters",
         [](CanonicalEntry& e) {
             // A counter set to 0 is written and an unset one is left out. 4294967295 is the
             // largest value of 32 bits and must not turn negative.
             e.message.usage = TokenUsage{std::nullopt, 4294967295u, 0, std::nullopt};
         },
         R"("message":{"role":"user","content":"hi","usage":{"output_tokens":4294967295,"cache_creation_input_tokens":0}}})"},
        {"null metadata", [](CanonicalEntry& e) { e.provider_metadata = nlohmann::json(nullptr); },
         R"("message":{"role":"user","content":"hi"},"providerMetadata":null})"},
        {"true flags",
         [](CanonicalEntry& e) {
             e.is_sidechain = true;
             e.is_meta = true;
         },
         R"("isSidechain":true,"message":{"role":"user","content":"hi"},"isMeta":true})"},
        {"empty text", [](CanonicalEntry& e) { e.message.content = std::string(); },
         R"("message":{"role":"user","content":""}})"},
        {"no blocks", [](CanonicalEntry& e) { e.message.content = std::vector<ContentBlock>{}; },
         R"("message":{"role":"user","content":[]}})"},
        {"tool results",
         [](CanonicalEntry& e) {
             // The error flag has three states: unset leaves the key out, while true and false are
             // both written.
             e.message.content = std::vector<ContentBlock>{ToolResultBlock{"t1", "out", std::nullopt},
                                                           ToolResultBlock{"t2", "bad", true},
                                                           ToolResultBlock{"t3", "fine", false}};
         },
         R"("message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"out"},)"
         R"({"type":"tool_result","tool_use_id":"t2","content":"bad","is_error":true},)"
         R"({"type":"tool_result","tool_use_id":"t3","content":"fine","is_error":false}]}})"},
    };
    for (const auto& c : cases) {
        // A fresh entry for each case keeps one change from leaking into the next.
        CanonicalEntry entry = minimal_entry();
        c.change(entry);
        EXPECT_EQ(line_of(entry), head + c.expected_tail) << c.name;
    }
}

TEST(CanonicalWriter, EntryTypesAreWrittenAsText) {
    std::string out;
    platform::JsonWriter writer(out);
    writer.begin_array();
    for (auto type : {CanonicalEntryType::User, CanonicalEntryType::Assistant, CanonicalEntryType::Meta}) {
        serialize_entry_type(writer, type);
    }
    writer.end_array();
    EXPECT_EQ(out, R"(["user","assistant","meta"])");
}

TEST(CanonicalWriter, TranscriptJoinsLinesWithoutTrailingLineFeed) {
    // No entries give an empty transcript, which is a success and not an error.
    EXPECT_EQ(serialize_transcript({}).value(), "");

    std::vector<CanonicalEntry> entries(3, minimal_entry());
    entries[1].uuid = "u2";
    entries[2].uuid = "u3";
    const std::string transcript = serialize_transcript(entries).value();
    // Three entries give two line feeds, with none after the last line.
    EXPECT_EQ(transcript, line_of(entries[0]) + "\n" + line_of(entries[1]) + "\n" + line_of(entries[2]));
}

TEST(CanonicalWriter, FailedLineLeavesTheBufferAsItWas) {
    std::string transcript;
    ASSERT_TRUE(append_transcript_line(transcript, minimal_entry()));
    const std::string before = transcript;

    CanonicalEntry broken = minimal_entry();
    // The byte ff cannot occur in UTF-8. Because cwd follows uuid and the other required keys in a
    // line, the comparison with the earlier buffer also shows that no beginning of the broken line
    // stays behind.
    broken.cwd = "/home/\xff";
    EXPECT_EQ(append_transcript_line(transcript, broken).error(), "string is not valid UTF-8");
    EXPECT_EQ(transcript, before);

    // One entry that cannot be written fails the whole transcript, although the first one is good.
    std::vector<CanonicalEntry> entries{minimal_entry(), broken};
    EXPECT_FALSE(serialize_transcript(entries));
}

TEST(CanonicalWriter, DetachedEntryOutlivesItsParser) {
    CanonicalEntry entry = minimal_entry();
    std::string expected;
    {
        // Held by pointer in an inner block, so the parser and its document are gone before the
        // entry is written again below.
        auto parsed = std::make_unique<Parsed>(R"({"y":[1,{"b":2,"a":1}],"x":"é"})");
        entry.message.content = std::vector<ContentBlock>{ToolUseBlock{"t1", "Edit", parsed->element}};
        entry.tool_use_result = parsed->element;
        entry.provider_metadata = nlohmann::json::object();
        // Taken while the parser still lives, as the text the detached entry must reproduce.
        expected = line_of(entry);
        ASSERT_TRUE(detach_free_form(entry));
    }
    // Detaching replaces the borrowed element with text of its own, already sorted.
    EXPECT_TRUE(std::holds_alternative<SortedJsonText>(*entry.tool_use_result));
    EXPECT_EQ(line_of(entry), expected);

    // The texts a message read from a document borrows are copied as well.
    for (const char* body : {R"({"role":"user","content":"borrowed é"})",
                             R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"out"}]})"}) {
        CanonicalEntry read = minimal_entry();
        {
            auto parsed = std::make_unique<Parsed>(body);
            auto message = deserialize_message_content(parsed->element);
            ASSERT_TRUE(message) << body;
            // Moving the message does not copy the texts it borrows; until the detach below they
            // still belong to the parser's document.
            read.message = std::move(*message);
            expected = line_of(read);
            ASSERT_TRUE(detach_free_form(read));
        }
        EXPECT_EQ(line_of(read), expected) << body;
    }
}

}  // namespace
}  // namespace sessalink
