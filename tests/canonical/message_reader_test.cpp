/*
 * Feeds JSON bodies to the message and block readers and compares either the text written back or
 * the error. In the accepting tests round_trip parses a body, reads it and hands the message to
 * the canonical writer, so a slip in reading or writing shows in the compared string. The
 * rejecting tests stop after the read and compare the whole error text. The fixture's one parser
 * serves a test's cases in turn, so each element has to be used up before the next parse.
 */
#include "canonical/message_reader.h"

#include <gtest/gtest.h>

#include "canonical/canonical_writer.h"

namespace sessalink {
namespace {

class MessageReader : public ::testing::Test {
protected:
    // The returned element points into the document of parser_, and the next call overwrites that
    // document. A caller must finish with one element before it parses again.
    simdjson::dom::element parse(std::string_view json) {
        simdjson::dom::element element;
        EXPECT_EQ(parser_.parse(json.data(), json.size()).get(element), simdjson::SUCCESS) << json;
        return element;
    }

    // Reads a body and writes it back, the way a converter passes it through.
    std::string round_trip(std::string_view json) {
        auto message = deserialize_message_content(parse(json));
        EXPECT_TRUE(message) << message.error();
        // The EXPECT above only records a failure, so this return keeps a failed result from being
        // dereferenced below.
        if (!message) return {};
        std::string out;
        platform::JsonWriter writer(out);
        // The message may still borrow texts from parser_, which is why nothing is parsed between
        // reading and writing.
        serialize_message_content(writer, *message);
        EXPECT_TRUE(writer.status());
        return out;
    }

    simdjson::dom::parser parser_;
};

TEST_F(MessageReader, ReadsClaudeBodies) {
    // Views are enough here, since the string literals they point to live as long as the program.
    struct Case {
        std::string_view body;
        std::string_view written;
    };
    // The written text follows the writer's order and not the body's: role goes before content,
    // model before usage, and a tool input's "command" before its "description". A null model,
    // usage or is_error counts as absent and loses its key, whereas an empty usage object stays as
    // {}.
    const Case cases[] = {
        // Extra keys of the message and of its usage are skipped; a thinking signature is not kept.
        {R"({"id":"msg_1","type":"message","role":"assistant","model":"m-1","stop_reason":null,)"
         R"("content":[{"type":"thinking","thinking":"plan","signature":"c2ln"},{"type":"text","text":"ok"},)"
         R"({"type":"tool_use","id":"toolu_1","name":"Bash","input":{"description":"d","command":"echo"},"caller":{}}],)"
         R"("usage":{"input_tokens":3,"cache_creation":{"e":1},"cache_read_input_tokens":0,"service_tier":"standard",)"
         R"("output_tokens":4294967295}})",
         R"({"role":"assistant","content":[{"type":"thinking","thinking":"plan"},{"type":"text","text":"ok"},)"
         R"({"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"echo","description":"d"}}],)"
         R"("model":"m-1","usage":{"input_tokens":3,"output_tokens":4294967295,"cache_read_input_tokens":0}})"},
        {R"({"role":"user","content":"hi","model":null,"usage":null})", R"({"role":"user","content":"hi"})"},
        {R"({"content":[],"role":"user","usage":{}})", R"({"role":"user","content":[],"usage":{}})"},
        {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"out","is_error":null},)"
         R"({"type":"tool_result","tool_use_id":"t2","content":"x","is_error":true}]})",
         R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"out"},)"
         R"({"type":"tool_result","tool_use_id":"t2","content":"x","is_error":true}]})"},
        // A tool call's input may be any value.
        {R"({"role":"assistant","content":[{"type":"tool_use","id":"t","name":"n","input":null}]})",
         R"({"role":"assistant","content":[{"type":"tool_use","id":"t","name":"n","input":null}]})"},
        // Of a key standing twice, the later wins, even when the earlier would not read.
        {R"({"role":5,"content":"a","role":"user","model":"x","model":null})", R"({"role":"user","content":"a"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(round_trip(c.body), c.written) << c.body;
}

TEST_F(MessageReader, KeepsBlocksTheCanonicalFormLacks) {
    struct Case {
        std::string_view body;
        std::string_view written;
    };
    // A block of a kind without a canonical form turns into a text block that holds its type in
    // brackets, so an image leaves "[image]" in its place. Inside a tool result the parts become
    // one string joined by line feeds: two texts around an image and a document give four lines.
    // An empty list of parts gives an empty string.
    const Case cases[] = {
        {R"({"role":"user","content":[{"type":"image","source":{"data":"..."}},{"type":"text","text":"see"}]})",
         R"({"role":"user","content":[{"type":"text","text":"[image]"},{"type":"text","text":"see"}]})"},
        {R"({"role":"assistant","content":[{"type":"redacted_thinking","data":"x"}]})",
         R"({"role":"assistant","content":[{"type":"text","text":"[redacted_thinking]"}]})"},
        {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":[)"
         R"({"type":"text","text":"line 1"},{"type":"image","source":{}},{"type":"document"},{"type":"text","text":"line 2"}]}]})",
         R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"line 1\n[image]\n[document]\nline 2"}]})"},
        {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":[]}]})",
         R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":""}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(round_trip(c.body), c.written) << c.body;
}

TEST_F(MessageReader, RejectsBodiesWithTheReadersTexts) {
    // The one text for content that is neither a string nor a list of readable blocks. The reason
    // a single block failed does not reach the caller of deserialize_message_content; the block
    // reader's own test below checks those reasons.
    constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum ContentValue";
    struct Case {
        std::string_view body;
        std::string_view error;
    };
    // With both members missing, role is the one named. The counters probe the edges of 32 bits:
    // 4294967296 is one above the largest value, -1 is below the smallest, and
    // 18446744073709551615 is the largest unsigned 64-bit number, which a signed 64-bit integer
    // could not hold. These are wrong values, while 1.5 and "7" are reported as wrong types.
    const Case cases[] = {
        {R"("text")", R"(invalid type: string "text", expected struct MessageContent)"},
        {R"([1])", "invalid type: sequence, expected struct MessageContent"},
        {R"(null)", "invalid type: null, expected struct MessageContent"},
        {R"({"content":"x"})", "missing field `role`"},
        {R"({"role":"user"})", "missing field `content`"},
        {R"({})", "missing field `role`"},
        {R"({"role":1,"content":"x"})", "invalid type: integer `1`, expected a string"},
        {R"({"role":"user","content":"x","model":true})", "invalid type: boolean `true`, expected a string"},
        {R"({"role":"user","content":"x","model":{}})", "invalid type: map, expected a string"},
        {R"({"role":"user","content":5})", kNoVariant},
        {R"({"role":"user","content":{"type":"text","text":"x"}})", kNoVariant},
        {R"({"role":"user","content":null})", kNoVariant},
        {R"({"role":"user","content":["x"]})", kNoVariant},
        {R"({"role":"user","content":[{"text":"no tag"}]})", kNoVariant},
        {R"({"role":"user","content":[{"type":3}]})", kNoVariant},
        {R"({"role":"user","content":[{"type":"text"}]})", kNoVariant},
        {R"({"role":"user","content":[{"type":"text","text":1}]})", kNoVariant},
        {R"({"role":"user","content":[{"type":"thinking"}]})", kNoVariant},
        {R"({"role":"user","content":[{"type":"tool_use","id":"t","name":"n"}]})", kNoVariant},
        {R"({"role":"user","content":[{"type":"tool_use","name":"n","input":{}}]})", kNoVariant},
        {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t"}]})", kNoVariant},
        {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":{"a":1}}]})", kNoVariant},
        {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":[{"type":"text"}]}]})",
         kNoVariant},
        {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"x","is_error":"yes"}]})",
         kNoVariant},
        {R"({"role":"user","content":"x","usage":[]})", "invalid type: sequence, expected struct TokenUsage"},
        {R"({"role":"user","content":"x","usage":"none"})", R"(invalid type: string "none", expected struct TokenUsage)"},
        {R"({"role":"user","content":"x","usage":{"input_tokens":4294967296}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"role":"user","content":"x","usage":{"output_tokens":-1}})", "invalid value: integer `-1`, expected u32"},
        {R"({"role":"user","content":"x","usage":{"output_tokens":18446744073709551615}})",
         "invalid value: integer `18446744073709551615`, expected u32"},
        {R"({"role":"user","content":"x","usage":{"input_tokens":1.5}})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"role":"user","content":"x","usage":{"input_tokens":"7"}})", R"(invalid type: string "7", expected u32)"},
        // Members are checked in the order they stand.
        {R"({"content":5,"role":2})", kNoVariant},
        {R"({"role":2,"content":5})", "invalid type: integer `2`, expected a string"},
    };
    for (const auto& c : cases) {
        auto message = deserialize_message_content(parse(c.body));
        // The error may be read only from a failed result, so a body that is accepted by mistake
        // ends the test here.
        ASSERT_FALSE(message) << c.body;
        EXPECT_EQ(message.error(), c.error) << c.body;
    }
}

// Calls the block reader directly, where the precise reason is still available. A text block
// without its text gives "missing field `text`" here, while the same block inside a message gives
// only the general text of the test above.
TEST_F(MessageReader, BlockReaderNamesWhatWentWrong) {
    struct Case {
        std::string_view block;
        std::string_view error;
    };
    // The type is needed before the other members can be judged, so a block that has a text but no
    // type is reported for the missing type.
    const Case cases[] = {
        {R"("text")", R"(invalid type: string "text", expected internally tagged enum ContentBlock)"},
        {R"({"text":"x"})", "missing field `type`"},
        {R"({"type":"text"})", "missing field `text`"},
        {R"({"type":"tool_use","id":"t","name":"n"})", "missing field `input`"},
        {R"({"type":"tool_result","tool_use_id":"t","content":7})", "invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : cases) {
        // The element from parse is used within this one call, and the error compared below is
        // read before the next case parses again.
        auto block = deserialize_content_block(parse(c.block));
        ASSERT_FALSE(block) << c.block;
        EXPECT_EQ(block.error(), c.error) << c.block;
    }
}

}  // namespace
}  // namespace sessalink
