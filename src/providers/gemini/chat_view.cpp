/*
 * Turns one JSON chat into views over the parsed document, and gives up without a result at the
 * first member it cannot take. read() clears the lists, parses the text and lets read_session fill
 * them: messages go to read_, their tool calls and thoughts to two lists shared by the whole chat.
 * While those lists grow, a message remembers its part of them as a Range of positions. When
 * nothing more is added, read() turns the ranges into spans over the reader's own lists, so a
 * ChatView depends on the reader being left alone.
 */
#include "providers/gemini/chat_view.h"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace sessalink::providers::gemini {
namespace {
using platform::json::read_listed_members;
using simdjson::SUCCESS;
using simdjson::dom::element;

bool text(element value, std::string_view& out) { return value.get_string().get(out) == SUCCESS; }

// Null reads as absent, as a missing key does.
bool optional_text(element value, std::optional<std::string_view>& out) {
    if (value.is_null()) return true;
    return text(value, out.emplace());
}

// Takes whole numbers from 0 to 4294967295. 3.0 is refused by its type, -1 by get_uint64 and
// 4294967296 by the range check, so no count is cut down or rounded.
bool u32(element value, std::uint32_t& out) {
    std::uint64_t number = 0;
    if (!value.is_int64() && !value.is_uint64()) return false;
    if (value.get_uint64().get(number) != SUCCESS || number > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(number);
    return true;
}

bool read_tokens(element value, std::optional<GeminiTokenUsage>& out) {
    if (value.is_null()) return true;
    static constexpr std::array<std::string_view, 6> keys{"input", "output", "cached", "thoughts", "tool", "total"};
    if (!value.is_object()) return false;
    // Filled before the pointers below are taken, because they aim into the optional's own value.
    GeminiTokenUsage& tokens = out.emplace();
    // The callback picks the target by the key's index, so this order must match `keys`.
    const std::array<std::uint32_t*, 6> targets{&tokens.input,    &tokens.output, &tokens.cached,
                                                &tokens.thoughts, &tokens.tool,   &tokens.total};
    return read_listed_members(value, keys, 6,
                               [&](std::size_t index, element member) { return u32(member, *targets[index]); });
}

bool read_thought(element value, ThoughtView& thought) {
    static constexpr std::array<std::string_view, 3> keys{"subject", "description", "timestamp"};
    const std::array<std::string_view*, 3> targets{&thought.subject, &thought.description, &thought.timestamp};
    return read_listed_members(value, keys, 3,
                               [&](std::size_t index, element member) { return text(member, *targets[index]); });
}

// Null args, result or status leave the member unset, while a null id or name is no string and
// fails the read.
bool read_tool_call(element value, ToolCallView& call) {
    static constexpr std::array<std::string_view, 5> keys{"id", "name", "args", "result", "status"};
    return read_listed_members(value, keys, 2, [&](std::size_t index, element member) {
        switch (index) {
            case 0: return text(member, call.id);
            case 1: return text(member, call.name);
            case 2:
                if (!member.is_null()) call.args = member;
                return true;
            case 3:
                if (member.is_null()) return true;
                // Stored before its type is tested; a false result drops the whole chat, so a
                // finished ChatView holds arrays here. tool_output in the converter relies on
                // that.
                call.result = member;
                return member.is_array();
            default: return optional_text(member, call.status);
        }
    });
}

// Each item of a JSON array read into `items` by `read_item`; `range` names the ones added.
template <typename Item, typename Range, typename ReadItem>
bool read_items(element value, std::vector<Item>& items, std::optional<Range>& range, ReadItem&& read_item) {
    // Null leaves `range` unset, while an empty array sets it with a count of 0; the converter
    // tells the two apart. With 3 items already in the list, an array of 2 gives first 3 and count
    // 2.
    if (value.is_null()) return true;
    simdjson::dom::array list;
    if (value.get_array().get(list) != SUCCESS) return false;
    const std::size_t first = items.size();
    for (element item : list) {
        // The item is filled through a reference into `items`, so read_item must not add to that
        // same list.
        if (!read_item(item, items.emplace_back())) return false;
    }
    range = Range{first, items.size() - first};
    return true;
}

}  // namespace

bool ChatViewReader::read_tool_calls(element value, std::optional<Range>& range) {
    return read_items(value, calls_, range, read_tool_call);
}

bool ChatViewReader::read_thoughts(element value, std::optional<Range>& range) {
    return read_items(value, thoughts_, range, read_thought);
}

bool ChatViewReader::read_message(element value) {
    static constexpr std::array<std::string_view, 8> keys{"id",        "timestamp", "type",   "content",
                                                          "toolCalls", "thoughts",  "tokens", "model"};
    if (!value.is_object()) return false;
    // The reference stays good through the callbacks, which add to calls_ and thoughts_ but not to
    // read_.
    Message& message = read_.emplace_back();
    MessageView& view = message.view;
    return read_listed_members(value, keys, 4, [&](std::size_t index, element member) {
        switch (index) {
            case 0: return text(member, view.id);
            case 1: return text(member, view.timestamp);
            case 2: return text(member, view.type);
            case 3: return text(member, view.content);
            case 4: return read_tool_calls(member, message.calls);
            case 5: return read_thoughts(member, message.thoughts);
            case 6: return read_tokens(member, view.tokens);
            default: return optional_text(member, view.model);
        }
    });
}

bool ChatViewReader::read_session(element root, ChatView& chat) {
    static constexpr std::array<std::string_view, 5> keys{"sessionId", "projectHash", "startTime", "lastUpdated",
                                                          "messages"};
    return read_listed_members(root, keys, 5, [&](std::size_t index, element member) {
        switch (index) {
            case 0: return text(member, chat.session_id);
            case 1: return text(member, chat.project_hash);
            case 2: return text(member, chat.start_time);
            case 3: return text(member, chat.last_updated);
            default: {
                simdjson::dom::array items;
                // Unlike tool calls and thoughts, the messages may not be null: that fails here as
                // any other type does.
                if (member.get_array().get(items) != SUCCESS) return false;
                for (element item : items) {
                    if (!read_message(item)) return false;
                }
                return true;
            }
        }
    });
}

std::optional<ChatView> ChatViewReader::read(simdjson::padded_string_view text) {
    // Spans handed out by the previous read end here, even if this read then fails. A failed read
    // leaves part-filled lists behind, which the next call clears.
    read_.clear();
    messages_.clear();
    calls_.clear();
    thoughts_.clear();
    auto root = parser_.parse_as_is(text);
    if (!root) return std::nullopt;
    ChatView chat;
    if (!read_session(*root, chat)) return std::nullopt;
    // The records are placed once every one is read: the lists grow while they are.
    for (const Message& message : read_) {
        MessageView& view = messages_.emplace_back(message.view);
        // A message without a range keeps an unset optional, which differs from an empty span.
        if (message.calls) view.tool_calls = std::span(calls_).subspan(message.calls->first, message.calls->count);
        if (message.thoughts) {
            view.thoughts = std::span(thoughts_).subspan(message.thoughts->first, message.thoughts->count);
        }
    }
    // Taken after the loop, since messages_ may move its storage while it grows.
    chat.messages = messages_;
    return chat;
}

void ChatViewReader::shrink() {
    parser_.shrink();
    read_ = {};
    messages_ = {};
    calls_ = {};
    thoughts_ = {};
}

}  // namespace sessalink::providers::gemini
