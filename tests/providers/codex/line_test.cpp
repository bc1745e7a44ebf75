/*
 * Pins what CodexLineParser makes of one JSON line, for bad input and for good. A table of faulty
 * lines fixes the exact error message, the order in which competing faults are reported and the
 * unknown_type flag. Good lines are then read into the payload variant, with named fields lifted
 * out and the rest looked up by key in `data`. Within a test one parser serves all lines in turn,
 * and a result is examined before the next line is parsed.
 */
#include "providers/codex/line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sessalink::providers::codex {
namespace {

std::string text(const std::optional<simdjson::dom::element>& value) {
    std::string_view out;
    if (!value || value->get_string().get(out) != simdjson::SUCCESS) return "<none>";
    return std::string(out);
}

TEST(CodexLineTest, FaultsAreNamedInTheReadersOrder) {
    struct Case {
        std::string line;
        std::string error;
        // Rows that leave this out expect an ordinary fault; it is set where the type is a string
        // the parser does not know.
        bool unknown_type = false;
    };
    // The column is counted from 1. Here the first 'x' is the stray one at index 60, so the
    // expected message ends in column 61.
    const std::string trailing = R"({"timestamp":"t","type":"event_msg","payload":{"type":"a"}} x)";
    // Rows with two faults fix the order. An unknown type without a payload reports the payload,
    // while an unknown type followed by stray text reports the type. A wrong or null timestamp
    // counts as missing, a repeated key takes its last value, and type names are case-sensitive.
    const std::vector<Case> cases = {
        {"[1]", "missing field `timestamp`"},
        {R"({"timestamp":5,"type":"event_msg","payload":{}})", "missing field `timestamp`"},
        {R"({"timestamp":"t","timestamp":null,"type":"event_msg","payload":{}})", "missing field `timestamp`"},
        {R"({"timestamp":"t","payload":{}})", "missing field `type`"},
        {R"({"timestamp":"t","type":"event_msg"})", "missing field `payload`"},
        {R"({"timestamp":"t","type":"bogus"})", "missing field `payload`"},
        {R"({"timestamp":"t","type":"bogus","payload":1})", "Unknown message type: bogus", true},
        {R"({"timestamp":"t","type":"world_state","payload":{}} stray)", "Unknown message type: world_state", true},
        {R"({"timestamp":"t","type":"Event_msg","payload":{}})", "Unknown message type: Event_msg", true},
        {trailing, "trailing characters at line 1 column " + std::to_string(trailing.find('x') + 1)},
        {R"({"timestamp":"t","type":"event_msg","payload":null})", "invalid type: null, expected struct EventMsgPayload"},
        {R"({"timestamp":"t","type":"event_msg","payload":[]})",
         "invalid type: sequence, expected struct EventMsgPayload"},
        {R"({"timestamp":"t","type":"response_item","payload":{"role":"user"}})", "missing field `type`"},
        {R"({"timestamp":"t","type":"response_item","payload":{"type":7}})",
         "invalid type: integer `7`, expected a string"},
        {R"({"timestamp":"t","type":"turn_context","payload":{"model":5}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"timestamp":"t","type":"turn_context","payload":{}})", "missing field `cwd`"},
        {R"({"timestamp":"t","type":"turn_context","payload":"x"})",
         R"(invalid type: string "x", expected struct TurnContextPayload)"},
        {R"({"timestamp":"t","type":"session_meta","payload":{"timestamp":"t","cwd":"/w","originator":"o"}})",
         "missing field `id`"},
        {R"({"timestamp":"t","type":"session_meta","payload":{"id":"i","timestamp":"t","cwd":"/w"}})",
         "missing field `originator`"},
        // Of two wrong values the key that sorts first is named, before any missing key.
        {R"({"timestamp":"t","type":"session_meta","payload":{"id":2,"cwd":true}})",
         "invalid type: boolean `true`, expected a string"},
        {R"({"timestamp":"t","type":"session_meta","payload":{"id":"i","timestamp":"t","cwd":"/w","originator":"o","git":3}})",
         "invalid type: integer `3`, expected struct GitInfo"},
        {R"({"timestamp":"t","type":"session_meta","payload":{"id":"i","timestamp":"t","cwd":"/w","originator":"o","git":{"branch":1.5}}})",
         "invalid type: floating point `1.5`, expected a string"},
    };
    CodexLineParser parser;
    for (const Case& c : cases) {
        auto parsed = parser.parse(c.line);
        // Stops the test before error() is read from a line that parsed after all.
        ASSERT_FALSE(parsed) << c.line;
        EXPECT_EQ(parsed.error().message, c.error) << c.line;
        EXPECT_EQ(parsed.error().unknown_type, c.unknown_type) << c.line;
    }
    // For broken JSON the wording is left open; what must be there is the position.
    auto syntax = parser.parse(R"({"timestamp":"t",)");
    ASSERT_FALSE(syntax);
    EXPECT_NE(syntax.error().message.find(" at line 1 column "), std::string::npos) << syntax.error().message;
}

TEST(CodexLineTest, ReadsEachRecordWithItsRestAsData) {
    CodexLineParser parser;
    // Blanks, a tab and a CRLF around the object must not count as trailing characters.
    auto item = parser.parse(" \t{\"timestamp\":\"t1\",\"type\":\"response_item\",\"payload\":"
                             "{\"role\":\"user\",\"type\":\"message\",\"content\":null,\"role\":\"developer\"}}\r\n ");
    ASSERT_TRUE(item) << item.error().message;
    EXPECT_EQ(item->timestamp, "t1");
    const auto& response = std::get<ResponseItemPayload>(item->payload);
    EXPECT_EQ(response.type, "message");
    EXPECT_EQ(text(response.data.get("role")), "developer");  // the later value stands
    // `type` has moved into its own field and is not repeated in `data`.
    EXPECT_FALSE(response.data.get("type"));
    // A null in the data stays a present value, so get() finds it; an absent key gives nothing.
    ASSERT_TRUE(response.data.get("content"));
    EXPECT_TRUE(response.data.get("content")->is_null());

    // The last of two types decides, so "bogus" raises no fault here. The keys may also come in
    // another order, with the type before the timestamp.
    auto event = parser.parse(R"({"type":"bogus","type":"event_msg","timestamp":"t","payload":{"type":"x"}})");
    ASSERT_TRUE(event) << event.error().message;
    EXPECT_EQ(std::get<EventMsgPayload>(event->payload).type, "x");

    // A null in a named optional field reads as absent, and the key is still taken out of `data`.
    // The unnamed key "x" stays there.
    auto turn = parser.parse(R"({"timestamp":"t","type":"turn_context","payload":{"cwd":"/w","model":null,"x":1}})");
    ASSERT_TRUE(turn) << turn.error().message;
    const auto& context = std::get<TurnContextPayload>(turn->payload);
    EXPECT_EQ(context.cwd, "/w");
    EXPECT_FALSE(context.model);
    EXPECT_FALSE(context.data.get("model"));
    EXPECT_TRUE(context.data.get("x"));
}

TEST(CodexLineTest, SessionMetaKeepsItsNamedFieldsAndAnOptionalGitBlock) {
    struct Case {
        std::string git;  // the "git" member, or nothing
        bool present;
        std::optional<std::string> branch;
    };
    const std::vector<Case> cases = {
        {"", false, std::nullopt},
        {R"(,"git":null)", false, std::nullopt},
        {R"(,"git":{})", true, std::nullopt},
        {R"(,"git":{"branch":"main","extra":[1],"commit_hash":null})", true, "main"},
    };
    CodexLineParser parser;
    for (const Case& c : cases) {
        // The git text brings its own leading comma, so an empty one still leaves valid JSON; the
        // closing braces end the payload and then the line.
        const std::string line = R"({"timestamp":"t","type":"session_meta","payload":{"id":"s1","timestamp":"p",)"
                                 R"("cwd":"/w","originator":"cli","instructions":"long","cli_version":null)" +
                                 c.git + "}}";
        auto parsed = parser.parse(line);
        ASSERT_TRUE(parsed) << line << ": " << parsed.error().message;
        const auto& meta = std::get<SessionMetaPayload>(parsed->payload);
        EXPECT_EQ(meta.id, "s1");
        // The payload's time "p" differs from the line's "t", which shows that the inner one is
        // kept.
        EXPECT_EQ(meta.timestamp, "p");
        EXPECT_FALSE(meta.cli_version);
        // A null git block is the same as none, but an empty object is a block that is present
        // with no fields set.
        ASSERT_EQ(meta.git.has_value(), c.present) << line;
        if (meta.git) {
            EXPECT_EQ(meta.git->branch.has_value(), c.branch.has_value());
            if (c.branch) {
                EXPECT_EQ(*meta.git->branch, *c.branch);
            }
            // Holds for both rows that have a block: one lacks the key and the other gives null,
            // which again reads as absent.
            EXPECT_FALSE(meta.git->commit_hash);
        }
    }
}

}  // namespace
}  // namespace sessalink::providers::codex
