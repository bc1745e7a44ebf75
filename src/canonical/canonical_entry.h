#pragma once

// One line of a canonical session transcript and its message body, the form
// every provider converter produces.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace sessalink {

// Compact JSON text whose objects already have their keys in byte order (as
// JsonWriter writes it); copied into a line as it stands.
struct SortedJsonText {
    std::string json;
};

// A free-form member (`input`, `providerMetadata`, `toolUseResult`).
//
// Ownership rule: a simdjson::dom::element borrows from the document of the
// parser that produced it. A record holding one may only be written while that
// parser is alive and has not parsed anything else since; this is the cheap
// form for converting a line right after reading it. A record that must
// outlive its parser's document is first passed to detach_free_form(), which
// renders every borrowed member into SortedJsonText. nlohmann::json and
// SortedJsonText own their data.
using FreeFormJson = std::variant<nlohmann::json, simdjson::dom::element, SortedJsonText>;

// A text of a message that may be huge, a user's text or a tool's output: the record's own, or a
// string of a simdjson document that it borrows under the rule above, so that a converter need not
// copy what it writes right away. detach_free_form() gives it its own copy.
class MessageText {
public:
    MessageText() = default;
    MessageText(std::string text) : text_(std::move(text)) {}
    MessageText(const char* text) : text_(std::string(text)) {}
    static MessageText borrowed(std::string_view text) {
        MessageText borrowing;
        borrowing.text_ = text;
        return borrowing;
    }

    std::string_view view() const {
        if (const auto* own = std::get_if<std::string>(&text_)) return *own;
        return std::get<std::string_view>(text_);
    }
    bool empty() const { return view().empty(); }
    // A string of a document: valid UTF-8 already.
    bool is_borrowed() const { return std::holds_alternative<std::string_view>(text_); }
    void own() {
        if (is_borrowed()) text_ = std::string(view());
    }

    friend bool operator==(const MessageText& text, std::string_view other) { return text.view() == other; }

private:
    std::variant<std::string, std::string_view> text_;
};

enum class CanonicalEntryType { User, Assistant, Meta };

struct TokenUsage {
    std::optional<std::uint32_t> input_tokens;
    std::optional<std::uint32_t> output_tokens;
    std::optional<std::uint32_t> cache_creation_input_tokens;
    std::optional<std::uint32_t> cache_read_input_tokens;

    bool operator==(const TokenUsage&) const = default;
};

struct TextBlock {
    std::string text;
};

struct ToolUseBlock {
    std::string id;
    std::string name;
    FreeFormJson input;
};

struct ToolResultBlock {
    std::string tool_use_id;
    MessageText content;
    std::optional<bool> is_error;
};

struct ThinkingBlock {
    std::string thinking;
};

// Written as an object tagged by "type": "text", "tool_use", "tool_result", "thinking".
using ContentBlock = std::variant<TextBlock, ToolUseBlock, ToolResultBlock, ThinkingBlock>;

// A plain string, or a (possibly empty) list of blocks; carries no tag.
using ContentValue = std::variant<MessageText, std::vector<ContentBlock>>;

struct MessageContent {
    std::string role;
    ContentValue content;
    std::optional<std::string> model;
    std::optional<TokenUsage> usage;
};

// Members in the order they are written; an absent optional leaves no key.
struct CanonicalEntry {
    std::string uuid;
    std::string timestamp;
    CanonicalEntryType type = CanonicalEntryType::User;
    std::string session_id;
    std::string provider;
    std::optional<std::string> cwd;
    std::optional<std::string> git_branch;
    std::optional<std::string> version;
    std::optional<std::string> parent_uuid;
    std::optional<bool> is_sidechain;
    std::optional<std::string> user_type;
    MessageContent message;
    std::optional<FreeFormJson> provider_metadata;
    std::optional<bool> is_meta;
    std::optional<std::string> request_id;
    std::optional<FreeFormJson> tool_use_result;
};

// Renders every free-form member that borrows from a simdjson document into
// SortedJsonText, and copies every text it borrows, so the record no longer
// depends on the parser.
Status detach_free_form(FreeFormJson& value);
Status detach_free_form(MessageContent& message);
Status detach_free_form(CanonicalEntry& entry);

}  // namespace sessalink
