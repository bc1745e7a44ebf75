#pragma once

// A chat file read through simdjson. Its texts and values borrow from the reader's document and
// stay valid until the reader reads the next file.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "platform/json_fast.h"
#include "providers/gemini/parser.h"

namespace sessalink::providers::gemini {

struct ThoughtView {
    std::string_view subject;
    std::string_view description;
    std::string_view timestamp;
};

struct ToolCallView {
    std::string_view id;
    std::string_view name;
    std::optional<simdjson::dom::element> args;
    std::optional<simdjson::dom::element> result;  // an array
    std::optional<std::string_view> status;
};

struct MessageView {
    std::string_view id;
    std::string_view timestamp;
    std::string_view type;
    std::string_view content;
    std::optional<std::span<const ToolCallView>> tool_calls;
    std::optional<std::span<const ThoughtView>> thoughts;
    std::optional<GeminiTokenUsage> tokens;
    std::optional<std::string_view> model;
};

struct ChatView {
    std::string_view session_id;
    std::string_view project_hash;
    std::string_view start_time;
    std::string_view last_updated;
    std::span<const MessageView> messages;
};

// Reads whole chat files with reused buffers; one per thread.
class ChatViewReader {
public:
    // The chat, when parse_gemini_session_json would read it without fault and to the same
    // values; nothing for a file it might read otherwise or refuse (a repeated or mistyped field,
    // a missing one, text that is not JSON), which the strict reader then reads.
    std::optional<ChatView> read(simdjson::padded_string_view text);

    // Gives back what a long chat made the reader take; chats read before are invalid.
    void shrink();

private:
    struct Range {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    struct Message {
        MessageView view;
        std::optional<Range> calls;
        std::optional<Range> thoughts;
    };

    bool read_session(simdjson::dom::element root, ChatView& chat);
    bool read_message(simdjson::dom::element value);
    bool read_tool_calls(simdjson::dom::element value, std::optional<Range>& range);
    bool read_thoughts(simdjson::dom::element value, std::optional<Range>& range);

    platform::json::FastParser parser_;
    std::vector<Message> read_;
    std::vector<MessageView> messages_;
    std::vector<ToolCallView> calls_;
    std::vector<ThoughtView> thoughts_;
};

}  // namespace sessalink::providers::gemini
