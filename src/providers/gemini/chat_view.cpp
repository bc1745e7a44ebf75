#include "providers/gemini/chat_view.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace sessalink::providers::gemini {
namespace {
using simdjson::SUCCESS;
using simdjson::dom::element;
using simdjson::dom::object;

// The fields of one record, each met at most once; unlisted keys are passed over.
template <std::size_t N>
class Fields {
public:
    explicit Fields(const std::array<std::string_view, N>& keys) : keys_(keys) {}

    // The index of a listed key, or N; nothing when the key was met before.
    std::optional<std::size_t> meet(std::string_view key) {
        const auto found = std::find(keys_.begin(), keys_.end(), key);
        const auto index = static_cast<std::size_t>(found - keys_.begin());
        if (index == N) return N;
        if (seen_[index]) return std::nullopt;
        seen_[index] = true;
        return index;
    }
    // Whether each of the first `count` keys was met: the ones the record requires.
    bool met_first(std::size_t count) const {
        return std::all_of(seen_.begin(), seen_.begin() + static_cast<std::ptrdiff_t>(count),
                           [](bool met) { return met; });
    }

private:
    const std::array<std::string_view, N>& keys_;
    std::array<bool, N> seen_{};
};

bool text(element value, std::string_view& out) { return value.get_string().get(out) == SUCCESS; }

// Null reads as absent, as a missing key does.
bool optional_text(element value, std::optional<std::string_view>& out) {
    if (value.is_null()) return true;
    return text(value, out.emplace());
}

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
    object fields;
    if (value.get_object().get(fields) != SUCCESS) return false;
    GeminiTokenUsage& tokens = out.emplace();
    std::array<std::uint32_t*, 6> targets{&tokens.input,    &tokens.output, &tokens.cached,
                                          &tokens.thoughts, &tokens.tool,   &tokens.total};
    Fields<6> seen(keys);
    for (simdjson::dom::key_value_pair field : fields) {
        const auto index = seen.meet(field.key);
        if (!index) return false;
        if (*index < keys.size() && !u32(field.value, *targets[*index])) return false;
    }
    return seen.met_first(6);
}

bool read_thought(element value, ThoughtView& thought) {
    static constexpr std::array<std::string_view, 3> keys{"subject", "description", "timestamp"};
    object fields;
    if (value.get_object().get(fields) != SUCCESS) return false;
    std::array<std::string_view*, 3> targets{&thought.subject, &thought.description, &thought.timestamp};
    Fields<3> seen(keys);
    for (simdjson::dom::key_value_pair field : fields) {
        const auto index = seen.meet(field.key);
        if (!index) return false;
        if (*index < keys.size() && !text(field.value, *targets[*index])) return false;
    }
    return seen.met_first(3);
}

bool read_tool_call(element value, ToolCallView& call) {
    static constexpr std::array<std::string_view, 5> keys{"id", "name", "args", "result", "status"};
    object fields;
    if (value.get_object().get(fields) != SUCCESS) return false;
    Fields<5> seen(keys);
    for (simdjson::dom::key_value_pair field : fields) {
        const auto index = seen.meet(field.key);
        if (!index) return false;
        bool ok = true;
        switch (*index) {
            case 0: ok = text(field.value, call.id); break;
            case 1: ok = text(field.value, call.name); break;
            case 2:
                if (!field.value.is_null()) call.args = field.value;
                break;
            case 3:
                if (field.value.is_null()) break;
                ok = field.value.is_array();
                call.result = field.value;
                break;
            case 4: ok = optional_text(field.value, call.status); break;
        }
        if (!ok) return false;
    }
    return seen.met_first(2);
}

}  // namespace

bool ChatViewReader::read_tool_calls(element value, std::optional<Range>& range) {
    if (value.is_null()) return true;
    simdjson::dom::array items;
    if (value.get_array().get(items) != SUCCESS) return false;
    const std::size_t first = calls_.size();
    for (element item : items) {
        if (!read_tool_call(item, calls_.emplace_back())) return false;
    }
    range = Range{first, calls_.size() - first};
    return true;
}

bool ChatViewReader::read_thoughts(element value, std::optional<Range>& range) {
    if (value.is_null()) return true;
    simdjson::dom::array items;
    if (value.get_array().get(items) != SUCCESS) return false;
    const std::size_t first = thoughts_.size();
    for (element item : items) {
        if (!read_thought(item, thoughts_.emplace_back())) return false;
    }
    range = Range{first, thoughts_.size() - first};
    return true;
}

bool ChatViewReader::read_message(element value) {
    static constexpr std::array<std::string_view, 8> keys{"id",        "timestamp", "type",   "content",
                                                          "toolCalls", "thoughts",  "tokens", "model"};
    object fields;
    if (value.get_object().get(fields) != SUCCESS) return false;
    Message& message = read_.emplace_back();
    MessageView& view = message.view;
    Fields<8> seen(keys);
    for (simdjson::dom::key_value_pair field : fields) {
        const auto index = seen.meet(field.key);
        if (!index) return false;
        bool ok = true;
        switch (*index) {
            case 0: ok = text(field.value, view.id); break;
            case 1: ok = text(field.value, view.timestamp); break;
            case 2: ok = text(field.value, view.type); break;
            case 3: ok = text(field.value, view.content); break;
            case 4: ok = read_tool_calls(field.value, message.calls); break;
            case 5: ok = read_thoughts(field.value, message.thoughts); break;
            case 6: ok = read_tokens(field.value, view.tokens); break;
            case 7: ok = optional_text(field.value, view.model); break;
        }
        if (!ok) return false;
    }
    return seen.met_first(4);
}

bool ChatViewReader::read_session(element root, ChatView& chat) {
    static constexpr std::array<std::string_view, 5> keys{"sessionId", "projectHash", "startTime", "lastUpdated",
                                                          "messages"};
    object fields;
    if (root.get_object().get(fields) != SUCCESS) return false;
    Fields<5> seen(keys);
    for (simdjson::dom::key_value_pair field : fields) {
        const auto index = seen.meet(field.key);
        if (!index) return false;
        bool ok = true;
        switch (*index) {
            case 0: ok = text(field.value, chat.session_id); break;
            case 1: ok = text(field.value, chat.project_hash); break;
            case 2: ok = text(field.value, chat.start_time); break;
            case 3: ok = text(field.value, chat.last_updated); break;
            case 4: {
                simdjson::dom::array items;
                ok = field.value.get_array().get(items) == SUCCESS;
                for (element item : items) {
                    if (ok) ok = read_message(item);
                }
                break;
            }
        }
        if (!ok) return false;
    }
    return seen.met_first(5);
}

std::optional<ChatView> ChatViewReader::read(simdjson::padded_string_view text) {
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
        if (message.calls) view.tool_calls = std::span(calls_).subspan(message.calls->first, message.calls->count);
        if (message.thoughts) {
            view.thoughts = std::span(thoughts_).subspan(message.thoughts->first, message.thoughts->count);
        }
    }
    chat.messages = messages_;
    return chat;
}

}  // namespace sessalink::providers::gemini
