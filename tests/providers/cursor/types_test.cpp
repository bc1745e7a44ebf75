/*
 * Checks how the JSON of Cursor messages and session metadata is read into typed values, and how a
 * chat's project name is picked. Good input is checked through the fields of the parsed value. Bad
 * input mostly runs from tables that pair a text with the error it must give, with outcome turning
 * either result into one string to compare. The tests share no state, so they can run in any
 * order.
 */
#include "providers/cursor/types.h"

#include <gtest/gtest.h>

namespace sessalink::providers::cursor {
namespace {

// "ok" or the reader's error.
template <typename T>
std::string outcome(const Result<T>& read) {
    return read ? "ok" : read.error();
}

TEST(CursorJsonMessage, RequiresRoleAndContentAndKeepsContentUntyped) {
    auto hello = read_json_message(R"({"role": "user", "content": "hello"})");
    ASSERT_TRUE(hello);
    // A missing id reads as an empty string, whereas a missing content fails in the table below.
    EXPECT_EQ(hello->id, "");
    EXPECT_EQ(hello->content, "hello");
    // A null content counts as present and is kept as null; leaving the key out is what fails.
    auto null_content = read_json_message(R"({"id": "m1", "role": "assistant", "content": null})");
    ASSERT_TRUE(null_content);
    EXPECT_TRUE(null_content->content.is_null());

    struct Case {
        std::string text;
        std::string expected;
    };
    // Whole messages are compared, position included. Columns count from one and mark where
    // reading stopped: the missing content is noticed at the closing brace, character 33 of its
    // text, and the second role at the closing quote of its key, character 35.
    const std::vector<Case> cases = {
        {R"({"id": "m1", "role": "user", "content": "hi", "extra": [1, 2]})", "ok"},
        {R"({"id": "m1", "role": "assistant"})", "missing field `content` at line 1 column 33"},
        {R"({"id": "m1", "role": "user", "role": "assistant", "content": []})",
         "duplicate field `role` at line 1 column 35"},
        {R"({"id": 5, "role": "user", "content": []})", "invalid type: integer `5`, expected a string at line 1 column 8"},
        {R"(["m1", "user", "hi"])", "invalid type: sequence, expected struct JsonMessage at line 1 column 0"},
        {R"({"role": "user", "content": "x"} x)", "trailing characters at line 1 column 34"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(read_json_message(c.text)), c.expected) << c.text;
}

TEST(CursorComplexMessage, ReadsTaggedBlocksAndFailsWholeOnOneBadBlock) {
    // The tag may come after other keys, as in the first block, and a tool result may carry a key
    // its type does not use.
    auto message = read_complex_message(
        R"({"id": "c1", "role": "assistant", "content": [
            {"text": "hi", "type": "text"},
            {"type": "tool-call", "toolCallId": "t1", "toolName": "Read", "args": null},
            {"type": "tool-result", "toolCallId": "t1", "output": "", "toolName": "ignored"},
            {"type": "redacted-reasoning", "data": "xyz"}]})");
    ASSERT_TRUE(message) << message.error();
    ASSERT_EQ(message->content.size(), 4u);
    EXPECT_EQ(std::get<CursorText>(message->content[0]).text, "hi");
    EXPECT_TRUE(std::get<CursorToolCall>(message->content[1]).args.is_null());
    // Leaving is_error out gives false, but an explicit null is refused, as a case below shows.
    EXPECT_FALSE(std::get<CursorToolResult>(message->content[2]).is_error);
    EXPECT_EQ(std::get<CursorRedactedReasoning>(message->content[3]).data, "xyz");

    // Puts one block into an otherwise valid message, so that an error can come from the block
    // alone.
    const auto with_block = [](const std::string& block) {
        return outcome(read_complex_message(R"({"id": "c", "role": "r", "content": [)" + block + "]}"));
    };
    struct Case {
        std::string block;
        std::string expected_start;
    };
    const std::vector<Case> cases = {
        {R"({"type": "image"})", "unknown variant `image`, expected one of `text`, `tool-call`, `tool-result`, "
                                 "`redacted-reasoning`"},
        {R"({"text": "hi"})", "missing field `type`"},
        {R"({"type": "text", "type": "text", "text": "a"})", "duplicate field `type`"},
        {R"({"type": 1, "text": "a"})", "invalid type: integer `1`, expected variant identifier"},
        {R"("text")", "invalid type: string \"text\", expected internally tagged enum ContentBlock"},
        {R"({"type": "text", "text": "a", "text": "b"})", "duplicate field `text`"},
        {R"({"type": "tool-result", "toolCallId": "t", "output": "o", "is_error": null})",
         "invalid type: null, expected a boolean"},
        {R"({"type": "tool-result", "toolCallId": "t", "output": {}})", "invalid type: map, expected a string"},
        {R"({"type": "tool-call", "toolCallId": "t", "toolName": "n"})", "missing field `args`"},
    };
    // Just the start is compared, so the position after the message is not pinned here.
    for (const Case& c : cases) EXPECT_TRUE(with_block(c.block).starts_with(c.expected_start)) << with_block(c.block);
    // The cut at 44 characters is the length of the expected text, which therefore ends in the
    // middle of a word.
    EXPECT_EQ(outcome(read_complex_message(R"({"id": "c", "role": "r", "content": "text"})")).substr(0, 44),
              "invalid type: string \"text\", expected a sequ");
    EXPECT_TRUE(outcome(read_complex_message(R"({"role": "r", "content": []})")).starts_with("missing field `id`"));
}

TEST(CursorSessionMetadata, NeedsEverySixKeysAndAnIntegerCreationTime) {
    // Five of the six required keys; createdAt is added per case so that its type can vary.
    const std::string keys = R"("agentId": "a", "latestRootBlobId": "r", "name": "n", "mode": "m", "lastUsedModel": "g")";
    auto metadata = read_session_metadata_json("{" + keys + R"(, "createdAt": 1700000000123, "extra": true})");
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ(metadata->createdAt, 1700000000123);
    EXPECT_EQ(metadata->name, "n");
    // 1.7e12 is a whole number, but its notation makes it a floating-point value in JSON, which is
    // refused.
    EXPECT_TRUE(outcome(read_session_metadata_json("{" + keys + R"(, "createdAt": 1.7e12})")).starts_with("invalid type"));
    EXPECT_TRUE(outcome(read_session_metadata_json(R"({"agentId": "a", "latestRootBlobId": "r", "name": "n",
        "mode": "m", "createdAt": 1})"))
                    .starts_with("missing field `lastUsedModel`"));
}

TEST(CursorProjectName, TakesTheWorkspaceFolderElseTheChatName) {
    SessionMetadata metadata;
    metadata.name = "My chat";
    EXPECT_EQ(cursor_project_name("/Users/me/app", metadata), "app");
    // Backslashes separate folders too, and one at the end does not give an empty name. A bare
    // root has no folder name, so the chat's name is used.
    EXPECT_EQ(cursor_project_name("C:\\work\\tool\\", metadata), "tool");
    EXPECT_EQ(cursor_project_name("/", metadata), "My chat");
    EXPECT_EQ(cursor_project_name(std::nullopt, metadata), "My chat");
}

}  // namespace
}  // namespace sessalink::providers::cursor
