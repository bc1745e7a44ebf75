/*
 * Checks the step that turns aggregated session lines into canonical transcript lines, one for
 * one. Input lines are built as text by a helper, converted as a whole string, and compared either
 * as exact text or as parsed JSON. The cases cover the mapping of types, roles and content items,
 * the identifiers given to lines, and the numbering of lines in errors. Identifiers are made
 * unique within one conversion, so a line's result can depend on the lines before it.
 */
#include "providers/opencode/converter.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "providers/opencode/storage_tree.h"

namespace sessalink::providers::opencode {
namespace {
using nlohmann::json;

// Pastes its arguments into the JSON without escaping, so they must already be valid inside it.
// The items are comma-separated objects without the surrounding brackets; an empty string gives an
// empty content array.
std::string line(const std::string& type, const std::string& role, const std::string& items,
                 const std::string& session = "s1", const std::string& time = "2025-03-01T09:15:02.250+00:00") {
    return R"({"sessionId":")" + session + R"(","timestamp":")" + time + R"(","type":")" + type +
           R"(","message":{"role":")" + role + R"(","content":[)" + items + R"(]},"cwd":"/w"})";
}

// Compares raw text, which also fixes the key order. The uuid joins the session id and the
// timestamp as given, while the timestamp field is rewritten with milliseconds and Z. A lone text
// item becomes a plain string.
TEST(OpenCodeConverterTest, WritesOneCanonicalLinePerEntry) {
    auto text = convert_opencode_entries(line("user", "user", R"({"type":"text","text":"hi"})"));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, R"({"uuid":"s1-2025-03-01T09:15:02.250+00:00","timestamp":"2025-03-01T09:15:02.250Z","type":"user",)"
                     R"("sessionId":"s1","provider":"opencode","cwd":"/w","userType":"external",)"
                     R"("message":{"role":"user","content":"hi"},"providerMetadata":{"opencode_type":"user"}})");
}

// A tool_use line turns into type assistant but keeps the role tool, whereas tool_result becomes
// user in both. Types outside the known four, matched with case, turn into meta. Files and patches
// are rendered as text items.
TEST(OpenCodeConverterTest, MapsTypesRolesAndContent) {
    const std::string text = R"({"type":"text","text":"t"})";
    const std::string file = R"({"type":"file","filename":"a.png","mime":"image/png","url":"u"})";
    const std::string patch = R"({"type":"patch","files":["x","y"],"hash":"h"})";
    const std::string no_files = R"({"type":"patch","files":[],"hash":"h"})";
    const std::string use = R"({"type":"tool_use","id":"c1","name":"bash","input":{"b":1,"a":2}})";
    const std::string result = R"({"type":"tool_result","tool_use_id":"c1","content":"ok","is_error":false})";
    // A null flag is left out of the converted item, not turned into false.
    const std::string unflagged = R"({"type":"tool_result","tool_use_id":"c1","content":"ok","is_error":null})";
    const std::string empty_output = R"({"type":"tool_result","tool_use_id":"c1","content":"","is_error":true})";
    const std::string no_call = R"({"type":"tool_result","tool_use_id":"","content":"ok","is_error":true})";
    struct Case {
        std::string type, role, items;
        std::string canonical_type, canonical_role;
        json content;
    };
    const std::vector<Case> cases = {
        {"assistant", "assistant", text, "assistant", "assistant", "t"},
        {"user", "user", "", "user", "user", ""},
        {"tool_use", "tool", use, "assistant", "tool",
         json::parse(R"([{"type":"tool_use","id":"c1","name":"bash","input":{"a":2,"b":1}}])")},
        {"tool_result", "tool", result, "user", "user",
         json::parse(R"([{"type":"tool_result","tool_use_id":"c1","content":"ok","is_error":false}])")},
        {"tool_result", "tool", unflagged, "user", "user",
         json::parse(R"([{"type":"tool_result","tool_use_id":"c1","content":"ok"}])")},
        {"tool_result", "tool", empty_output, "user", "user", ""},
        {"user", "user", no_call + "," + text, "user", "user", json::parse(R"([{"type":"text","text":"t"}])")},
        {"User", "user", text, "meta", "user", "t"},
        {"system", "system", file, "meta", "system",
         json::parse(R"([{"type":"text","text":"[File: a.png (image/png)] URL: u"}])")},
        {"assistant", "assistant", text + "," + patch, "assistant", "assistant",
         json::parse(R"([{"type":"text","text":"t"},{"type":"text","text":"[Patch: 2 files, hash: h] Files: x, y"}])")},
        {"assistant", "assistant", no_files, "assistant", "assistant",
         json::parse(R"([{"type":"text","text":"[Patch: 0 files, hash: h] Files: "}])")},
    };
    for (const Case& c : cases) {
        auto converted = convert_opencode_entries(line(c.type, c.role, c.items));
        ASSERT_TRUE(converted) << c.items << converted.error().message;
        // Parsed values are compared here, so key order plays no part, as with the input keys b
        // and a.
        const json canonical = json::parse(*converted);
        EXPECT_EQ(canonical["type"], c.canonical_type) << c.type << " " << c.items;
        EXPECT_EQ(canonical["message"]["role"], c.canonical_role) << c.type << " " << c.items;
        EXPECT_EQ(canonical["message"]["content"], c.content) << c.type << " " << c.items;
        EXPECT_EQ(canonical["providerMetadata"], json({{"opencode_type", c.type}}));
        EXPECT_FALSE(canonical["message"].contains("model") || canonical["message"].contains("usage"));
    }
}

// Three of the four lines share a session and time. The first keeps the bare identifier and later
// ones get -2 and -3, counted per identifier, so the line with another time in between does not
// reset the count.
TEST(OpenCodeConverterTest, KeepsLineIdentifiersUniqueAndStable) {
    const std::string item = R"({"type":"text","text":"t"})";
    const std::string text = line("tool_use", "tool", item) + "\n" + line("assistant", "assistant", item) + "\n" +
                             line("user", "user", item, "s1", "2025-03-01T09:15:03+00:00") + "\n" +
                             line("tool_result", "tool", item);
    auto first = convert_opencode_entries(text);
    ASSERT_TRUE(first);
    std::vector<std::string> uuids;
    for (const json& canonical : testing::json_lines(*first)) uuids.push_back(canonical["uuid"]);
    EXPECT_EQ(uuids, (std::vector<std::string>{"s1-2025-03-01T09:15:02.250+00:00", "s1-2025-03-01T09:15:02.250+00:00-2",
                                               "s1-2025-03-01T09:15:03+00:00", "s1-2025-03-01T09:15:02.250+00:00-3"}));
    // The same text must give the same identifiers again, so nothing random may enter when a
    // session id is present.
    EXPECT_EQ(convert_opencode_entries(text), first);

    // Without a session id there is nothing stable to build on, and a random version 4 UUID is
    // used: the third group starts with 4, the fourth with 8, 9, a or b.
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string anonymous = line("user", "user", item, "");
    auto a = convert_opencode_entries(anonymous), b = convert_opencode_entries(anonymous);
    const std::string uuid_a = json::parse(*a)["uuid"], uuid_b = json::parse(*b)["uuid"];
    EXPECT_TRUE(std::regex_match(uuid_a, v4)) << uuid_a;
    EXPECT_NE(uuid_a, uuid_b);
    EXPECT_EQ(json::parse(*a)["sessionId"], "");
}

TEST(OpenCodeConverterTest, SkipsBlankLinesAndFailsWholeOnABadLine) {
    const std::string good = line("user", "user", R"({"type":"text","text":"t"})");
    // Input with only blank lines is a success with empty output, not an error.
    EXPECT_EQ(convert_opencode_entries(" \n\t\n\n"), std::string());
    EXPECT_EQ(convert_opencode_entries(good + "\r\n\r\n" + good + "\r\n"),
              convert_opencode_entries(good + "\n\n" + good));
    EXPECT_EQ(convert_opencode_entries("no time").error().message, "Failed to parse OpenCode JSONL line 0");
    // Line numbers start at 0 and include blank lines: two good lines are 0 and 1, the blank is 2,
    // the bad one is 3. The good lines before it are not returned.
    auto late = convert_opencode_entries(good + "\n" + good + "\n \n{\"sessionId\":1}");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "Failed to parse OpenCode JSONL line 3");
    EXPECT_TRUE(late.error().cause.starts_with("invalid type: integer `1`, expected a string")) << late.error().cause;
    // A time the line does not name as one is kept as it stands.
    EXPECT_EQ(json::parse(*convert_opencode_entries(line("user", "user", "", "s", "soon")))["timestamp"], "soon");
}

}  // namespace
}  // namespace sessalink::providers::opencode
