/*
 * Turns parsed JSON values into the canonical message structs and reports the first problem it
 * meets as an error text. A message's body goes to the content reader, which reads a list block by
 * block, and its usage goes to the counter reader. Objects with known keys are first gathered into
 * a Members table, so repeated keys and key order are settled before a value is checked. Plain
 * string bodies, string tool results and tool inputs borrow from the parsed document, which
 * therefore has to outlive them; the other texts are copied.
 */
#include "canonical/message_reader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/json_strict.h"

namespace sessalink {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Stands in for every failure of deserialize_content_value, so a bad block's own reason, such as a
// missing `type`, does not reach the caller.
constexpr std::string_view kNoContentVariant = "data did not match any variant of untagged enum ContentValue";

// Names a value it did not expect in the strict reader's words; containers
// are named without copying them.
std::string describe(element value) {
    // Each value_unsafe() below skips simdjson's error check, which is sound only because the case
    // label has already established the type.
    switch (value.type()) {
        case element_type::ARRAY: return "sequence";
        case element_type::OBJECT: return "map";
        case element_type::NULL_VALUE: return platform::json::describe(nullptr);
        case element_type::BOOL: return platform::json::describe(value.get_bool().value_unsafe());
        case element_type::INT64: return platform::json::describe(value.get_int64().value_unsafe());
        case element_type::UINT64: return platform::json::describe(value.get_uint64().value_unsafe());
        case element_type::DOUBLE: return platform::json::describe(value.get_double().value_unsafe());
        case element_type::STRING: return platform::json::describe(value.get_string().value_unsafe());
    }
    return "map";
}

std::unexpected<std::string> invalid_type(element found, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

std::unexpected<std::string> missing_field(std::string_view key) {
    return fail(fmt::format("missing field `{}`", key));
}

// The recognised members of one object, each the last one standing under its
// key (a key written twice: the later wins), with its place in the object.
template <std::size_t N>
class Members {
public:
    // A repeated key overwrites both the value and the position. With
    // {"role":1,"content":2,"role":3}, role holds 3 at position 2 and so sorts after content at
    // position 1.
    Members(simdjson::dom::object object, const std::array<std::string_view, N>& keys) {
        std::size_t position = 0;
        for (simdjson::dom::key_value_pair field : object) {
            for (std::size_t k = 0; k < N; ++k) {
                if (field.key == keys[k]) {
                    values_[k] = field.value;
                    positions_[k] = position;
                    break;
                }
            }
            // Unrecognised keys advance the position too; the gaps do no harm because positions
            // are only compared with each other.
            ++position;
        }
    }

    // The index refers to the key list given to the constructor, not to the place in the object,
    // and is not range-checked. An absent key gives an empty optional, while a key holding null
    // gives an element that is null.
    const std::optional<element>& operator[](std::size_t k) const { return values_[k]; }

    // Indices of the members present, in the order they stood in the object;
    // the slots after the last present one hold N.
    std::array<std::size_t, N> in_object_order() const {
        // Left uninitialised on purpose: the first loop writes the used slots and the final fill
        // writes the rest.
        std::array<std::size_t, N> order;
        std::size_t count = 0;
        for (std::size_t k = 0; k < N; ++k) {
            if (values_[k]) order[count++] = k;
        }
        for (std::size_t i = 1; i < count; ++i) {  // at most four: insertion sort
            for (std::size_t j = i; j > 0 && positions_[order[j]] < positions_[order[j - 1]]; --j) {
                std::swap(order[j], order[j - 1]);
            }
        }
        // N is no valid index, so callers use it as the end mark. With four keys, where key 0
        // stands at position 2 and key 1 at position 0, the order starts as 0, 1, is swapped to 1,
        // 0 and ends as 1, 0, 4, 4.
        std::fill(order.begin() + count, order.end(), N);
        return order;
    }

private:
    std::array<std::optional<element>, N> values_{};
    std::array<std::size_t, N> positions_{};
};

// Copies the text, so the result does not depend on the document. Null is a type error here;
// callers that accept null test for it beforehand.
Result<std::string> read_string(element value) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) return invalid_type(value, "a string");
    return std::string(text);
}

Result<std::string> required_string(const std::optional<element>& value, std::string_view key) {
    if (!value) return missing_field(key);
    return read_string(*value);
}

// Accepts 0 to 4294967295; 4294967296 and -1 fail as invalid values. A number written with a
// fraction, such as 5.0, is a double to simdjson and fails as an invalid type instead.
Result<std::optional<std::uint32_t>> read_counter(element value) {
    switch (value.type()) {
        // This is a success holding an empty counter, not an error.
        case element_type::NULL_VALUE: return std::nullopt;
        case element_type::INT64: {
            const std::int64_t number = value.get_int64().value_unsafe();
            if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) {
                return fail(fmt::format("invalid value: integer `{}`, expected u32", number));
            }
            return static_cast<std::uint32_t>(number);
        }
        case element_type::UINT64:
            // simdjson uses this kind only above the largest i64.
            return fail(fmt::format("invalid value: integer `{}`, expected u32", value.get_uint64().value_unsafe()));
        default: return invalid_type(value, "u32");
    }
}

// A tool's result given as a list of blocks becomes one text: the text blocks'
// texts, and a placeholder for each other block, joined by line feeds. A string is borrowed.
Result<MessageText> read_tool_result_content(element value) {
    if (std::string_view text; value.get_string().get(text) == simdjson::SUCCESS) return MessageText::borrowed(text);
    simdjson::dom::array items;
    if (value.get_array().get(items) != simdjson::SUCCESS) return invalid_type(value, "a string");
    std::string joined;
    bool first = true;
    for (element item : items) {
        simdjson::dom::object object;
        if (item.get_object().get(object) != simdjson::SUCCESS) return invalid_type(item, "a string");
        // Only `type` is needed in each item; `text` is looked at when the type is "text", so
        // other kinds pass whatever else they hold.
        const Members<2> members(object, {"type", "text"});
        if (!members[0]) return missing_field("type");
        auto type = read_string(*members[0]);
        if (!type) return fail(std::move(type.error()));
        // The flag, rather than a test for empty `joined`, decides on the separator, so an empty
        // first text still counts as a line: "" and "b" give a line feed followed by b. A text "a"
        // followed by an image gives a, a line feed and [image].
        if (!first) joined.push_back('\n');
        first = false;
        if (*type == "text") {
            auto text = required_string(members[1], "text");
            if (!text) return fail(std::move(text.error()));
            joined += *text;
        } else {
            joined += fmt::format("[{}]", *type);
        }
    }
    // The joined text exists nowhere in the document, so the result has to own it. An empty list
    // gives an empty text.
    return MessageText(std::move(joined));
}

// Members are checked in the fixed order id, name, input, so with several faults the first in that
// order is reported, wherever the keys stand. Any JSON value will do as `input`, null included;
// only its absence is an error.
Result<ContentBlock> read_tool_use(simdjson::dom::object object) {
    const Members<3> members(object, {"id", "name", "input"});
    auto id = required_string(members[0], "id");
    if (!id) return fail(std::move(id.error()));
    auto name = required_string(members[1], "name");
    if (!name) return fail(std::move(name.error()));
    if (!members[2]) return missing_field("input");
    return ToolUseBlock{std::move(*id), std::move(*name), FreeFormJson{*members[2]}};
}

Result<ContentBlock> read_tool_result(simdjson::dom::object object) {
    const Members<3> members(object, {"tool_use_id", "content", "is_error"});
    auto tool_use_id = required_string(members[0], "tool_use_id");
    if (!tool_use_id) return fail(std::move(tool_use_id.error()));
    if (!members[1]) return missing_field("content");
    auto content = read_tool_result_content(*members[1]);
    if (!content) return fail(std::move(content.error()));
    // Stays empty when `is_error` is absent or null, which keeps "not stated" apart from an
    // explicit false.
    std::optional<bool> is_error;
    if (members[2] && !members[2]->is_null()) {
        bool flag = false;
        if (members[2]->get_bool().get(flag) != simdjson::SUCCESS) return invalid_type(*members[2], "a boolean");
        is_error = flag;
    }
    return ToolResultBlock{std::move(*tool_use_id), std::move(*content), is_error};
}

}  // namespace

Result<TokenUsage> deserialize_token_usage(element value) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return invalid_type(value, "struct TokenUsage");
    const Members<4> members(
        object, {"input_tokens", "output_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"});
    TokenUsage usage;
    // Must list the fields in the same order as the keys above, because one index k selects both
    // the member and its target.
    const std::array counters = {&usage.input_tokens, &usage.output_tokens, &usage.cache_creation_input_tokens,
                                 &usage.cache_read_input_tokens};
    // Reading in object order means that, of several bad counters, the one written first is
    // reported.
    for (std::size_t k : members.in_object_order()) {
        // The end mark of in_object_order equals the number of counters; going on would index past
        // both arrays.
        if (k == counters.size()) break;
        auto counter = read_counter(*members[k]);
        if (!counter) return fail(std::move(counter.error()));
        *counters[k] = *counter;
    }
    return usage;
}

Result<ContentBlock> deserialize_content_block(element value) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        return invalid_type(value, "internally tagged enum ContentBlock");
    }
    // `text` and `thinking` are gathered before the tag is known. The tool kinds go through the
    // object again with key lists of their own.
    const Members<3> members(object, {"type", "text", "thinking"});
    if (!members[0]) return missing_field("type");
    std::string_view tag;
    if (members[0]->get_string().get(tag) != simdjson::SUCCESS) return invalid_type(*members[0], "variant identifier");

    if (tag == "text") {
        auto text = required_string(members[1], "text");
        if (!text) return fail(std::move(text.error()));
        return TextBlock{std::move(*text)};
    }
    if (tag == "thinking") {
        auto thinking = required_string(members[2], "thinking");
        if (!thinking) return fail(std::move(thinking.error()));
        return ThinkingBlock{std::move(*thinking)};
    }
    if (tag == "tool_use") return read_tool_use(object);
    if (tag == "tool_result") return read_tool_result(object);
    // A kind the canonical form has no block for (an image, say) is kept as a
    // marker rather than losing the whole message.
    return TextBlock{fmt::format("[{}]", tag)};
}

Result<ContentValue> deserialize_content_value(element value) {
    std::string_view text;
    if (value.get_string().get(text) == simdjson::SUCCESS) return ContentValue{MessageText::borrowed(text)};
    simdjson::dom::array items;
    if (value.get_array().get(items) != simdjson::SUCCESS) return fail(std::string(kNoContentVariant));
    std::vector<ContentBlock> blocks;
    // Only a capacity hint: simdjson's size() saturates for very large arrays, so the loop must
    // not rely on it as the count.
    blocks.reserve(items.size());
    for (element item : items) {
        auto block = deserialize_content_block(item);
        // One unreadable block fails the whole body; blocks already read are dropped.
        if (!block) return fail(std::string(kNoContentVariant));
        blocks.push_back(std::move(*block));
    }
    return ContentValue{std::move(blocks)};
}

// Works in two passes: members present are read in object order, then the required ones are
// checked for absence. A body with a numeric `model` and no `role` therefore fails on the type of
// `model`, not on the missing role.
Result<MessageContent> deserialize_message_content(element value) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return invalid_type(value, "struct MessageContent");
    // The values are indices into the key list on the next line, so both must keep the same order.
    enum Key : std::size_t { Role, Content, Model, Usage };
    const Members<4> members(object, {"role", "content", "model", "usage"});

    MessageContent message;
    for (std::size_t k : members.in_object_order()) {
        // Usage + 1 is 4, the end mark that in_object_order puts after the last present member.
        if (k == Usage + 1) break;
        const element member = *members[k];
        switch (k) {
            case Role: {
                auto role = read_string(member);
                if (!role) return fail(std::move(role.error()));
                message.role = std::move(*role);
                break;
            }
            case Content: {
                auto content = deserialize_content_value(member);
                if (!content) return fail(std::move(content.error()));
                message.content = std::move(*content);
                break;
            }
            case Model: {
                // A null model or usage counts as absent. Role has no such test, so a null role
                // fails as an invalid type.
                if (member.is_null()) break;
                auto model = read_string(member);
                if (!model) return fail(std::move(model.error()));
                message.model = std::move(*model);
                break;
            }
            case Usage: {
                if (member.is_null()) break;
                auto usage = deserialize_token_usage(member);
                if (!usage) return fail(std::move(usage.error()));
                message.usage = *usage;
                break;
            }
        }
    }
    if (!members[Role]) return missing_field("role");
    if (!members[Content]) return missing_field("content");
    return message;
}

}  // namespace sessalink
