/*
 * Holds write_opencode_session_copy to the result of a longer route: aggregate_opencode_session
 * builds an intermediate transcript and convert_opencode_entries turns it into the canonical text.
 * Both routes read the same storage tree, and the copy must match byte for byte or fail with the
 * same message. The fixture supplies the project and an empty session "s"; each test adds the
 * messages and parts.
 */
#include "providers/opencode/session_copy.h"

#include <gtest/gtest.h>

#include "providers/opencode/converter.h"
#include "providers/opencode/storage_tree.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::opencode {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::StorageTree;

// A value nested `levels` deep.
std::string nested_input(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Splices the members in as text, because building them as a JSON value would lose the very
// spellings under test, such as a repeated key or an escape. The members must not be empty, as
// they follow a comma.
std::string raw_part(const std::string& id, const std::string& message_id, const std::string& members) {
    return R"({"id":")" + id + R"(","messageID":")" + message_id + R"(","sessionID":"s",)" + members + "}";
}

class OpenCodeSessionCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Gives the project a folder that exists; its last component, "shop", becomes the folder
        // of the copy.
        write_text_file(home_.path() / "work/shop/package.json", R"({"name": "shop"})");
        tree_.project("p1", (home_.path() / "work/shop").string());
        tree_.session("p1", "s");
    }

    // The copy as the intermediate transcript and its converter make it.
    std::string converted_through_transcript() {
        // Uses EXPECT because ASSERT cannot return from a function with a result. A failure
        // therefore yields an empty string, which the caller has to check for.
        auto session = aggregate_opencode_session(tree_.path(), "s");
        EXPECT_TRUE(session) << session.error();
        auto canonical = convert_opencode_entries(session ? session->content : std::string());
        EXPECT_TRUE(canonical) << canonical.error().message;
        return canonical ? *canonical : std::string();
    }

    TempHome home_;
    // Declared after home_, whose path it is built from.
    StorageTree tree_{home_.path() / "storage"};
};

TEST_F(OpenCodeSessionCopyTest, WritesWhatTheIntermediateTranscriptConvertsTo) {
    tree_.message("s", "m1", "user", {{"updated", 1740820500000}});  // only a late time
    tree_.part("m1", "a", {{"type", "text"}, {"text", "Grüße, 世界 — \"quoted\"\n\ttab"}});
    tree_.part("m1", "b", {{"type", "file"}, {"filename", "ä.png"}, {"mime", "image/png"}, {"url", "file:///ä.png"}});
    // A patch with files and one with an empty list, so that both routes must treat the empty one
    // alike.
    tree_.part("m1", "c", {{"type", "patch"}, {"files", {"/a", "/b"}}, {"hash", "h1"}});
    tree_.part("m1", "d", {{"type", "patch"}, {"files", json::array()}, {"hash", "none"}});
    tree_.message("s", "m2", "assistant", {{"created", 1740820500000}});  // the same instant: uuids repeat
    // An empty text that is still present, marked synthetic and timed by its own start rather than
    // by the message.
    tree_.part("m2", "e", {{"type", "text"}, {"text", ""}, {"synthetic", true}, {"time", {{"start", 3}}}});
    tree_.part("m2", "f",
               {{"type", "tool"},
                {"tool", "bash"},
                {"callID", "call_1"},
                {"state", {{"status", "error"}, {"input", {{"z", 1}, {"a", {1.5, nullptr}}}}, {"output", "boom"}}}});
    // A call still running has neither input nor output, unlike the failed and the completed calls
    // around it.
    tree_.part("m2", "g", {{"type", "tool"}, {"tool", "read"}, {"callID", "call_2"}, {"state", {{"status", "running"}}}});
    // Empty strings for callID and output are present values, which differs from leaving the
    // members out.
    tree_.part("m2", "h",
               {{"type", "tool"},
                {"tool", "edit"},
                {"callID", ""},
                {"time", {{"start", 1740820501000}, {"end", 1740820502000}}},
                {"state", {{"status", "completed"}, {"output", ""}, {"metadata", {{"diff", "x"}}}}}});
    tree_.part("m2", "i", {{"type", "step-finish"}, {"cost", 0.25}, {"tokens", {{"input", 3}, {"output", 4}}}});
    // Texts the fast reader leaves to the strict one: a negative zero, an integer beyond 64 bits,
    // escapes, a repeated key inside a free-form value, an unknown member nested too deep for it.
    tree_.write_raw("part/m2/j.json",
                    raw_part("j", "m2",
                             R"("type":"tool","tool":"calc","callID":"call_3","state":{"status":"completed",)"
                             R"("input":{"n":-0,"big":123456789012345678901234567890,"k":1,"k":2,"e":"caf\u00e9"},)"
                             R"("output":"\ud83d\ude00"},"cost":-0)"));
    // 130 arrays inside an unknown member; the part must still be read for its text.
    tree_.write_raw("part/m2/k.json", raw_part("k", "m2", R"("type":"text","text":"deep","extra":)" + nested_input(130)));
    tree_.write_raw("message/s/m3.json", R"({"id":"m3","role":"user","time":{"created":1740820600000,"seen":-0},)"
                                         R"("sessionID":"s"})");

    const std::string expected = converted_through_transcript();
    // Guards the comparison below: two empty texts would agree without proving anything.
    ASSERT_FALSE(expected.empty());
    auto copy = write_opencode_session_copy(tree_.path(), "s");
    ASSERT_TRUE(copy) << copy.error().error;
    EXPECT_EQ(read_text_file(copy->path), expected);
    // The size is in bytes, which differs from the number of characters here because the texts
    // hold characters outside ASCII.
    EXPECT_EQ(copy->bytes, expected.size());
    EXPECT_EQ(copy->path, home_.data_dir() / "sessions/opencode/shop/s.jsonl");
}

TEST_F(OpenCodeSessionCopyTest, ReportsWhatTheIntermediateTranscriptCannotCarry) {
    tree_.message("s", "m1", "assistant", {{"created", 1740820500000}});
    // The 124 arrays sit inside state and the part itself, 126 levels in all. Aggregation still
    // accepts that, but converting the resulting transcript fails.
    tree_.write_raw("part/m1/a.json", raw_part("a", "m1",
                                               R"("type":"tool","tool":"deep","callID":"c","state":{"status":"completed",)"
                                               R"("input":)" +
                                                   nested_input(124) + "}"));
    auto session = aggregate_opencode_session(tree_.path(), "s");
    // Aggregation has to succeed, so that the failure belongs to the conversion step named below.
    ASSERT_TRUE(session) << session.error();
    const auto expected = convert_opencode_entries(session->content);
    ASSERT_FALSE(expected);

    auto copy = write_opencode_session_copy(tree_.path(), "s");
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().step, OpenCodeSessionCopyError::Step::convert);
    EXPECT_EQ(copy.error().error, expected.error().message);
    // A failed copy leaves nothing behind, not even the project's folder.
    EXPECT_FALSE(fs::exists(home_.data_dir() / "sessions/opencode/shop"));
}

}  // namespace
}  // namespace sessalink::providers::opencode
