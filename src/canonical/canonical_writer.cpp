/*
 * Writes canonical entries as JSON lines: one JsonWriter is passed down from entry to message to
 * content blocks, and the order of the calls fixes the order of the keys. The functions that
 * append to a string check the writer's status once an entry is finished and cut the string back
 * on failure. The detach functions serve records that are written later, replacing what they
 * borrow from a parser with data of their own.
 */
#include "canonical/canonical_writer.h"

namespace sessalink {
namespace {

using platform::JsonWriter;

// The using-declaration brings the lambdas' call operators into one overload set; inherited from
// several bases without it, the call would be ambiguous.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;  // clang has no aggregate deduction for this form

// Presence decides, not content: an empty string still gets its key.
void optional_text(JsonWriter& writer, std::string_view key, const std::optional<std::string>& text) {
    if (text) writer.member(key, *text);
}

// A present false is written, which keeps it distinct from an absent flag.
void optional_flag(JsonWriter& writer, std::string_view key, std::optional<bool> flag) {
    if (flag) writer.member(key, *flag);
}

// A counter of 0 is written like other numbers; only an absent one is left out.
void optional_counter(JsonWriter& writer, std::string_view key, std::optional<std::uint32_t> counter) {
    if (counter) writer.member(key, *counter);
}

// Only borrowed text is known to come from a parsed document, so only it may take the
// parsed_string path.
void message_text(JsonWriter& writer, const MessageText& text) {
    if (text.is_borrowed()) writer.parsed_string(text.view());
    else writer.string(text.view());
}

void optional_free_form(JsonWriter& writer, std::string_view key, const std::optional<FreeFormJson>& value) {
    if (!value) return;
    writer.key(key);
    serialize_free_form(writer, *value);
}

}  // namespace

std::string_view entry_type_name(CanonicalEntryType type) {
    switch (type) {
        case CanonicalEntryType::User: return "user";
        case CanonicalEntryType::Assistant: return "assistant";
        case CanonicalEntryType::Meta: return "meta";
    }
    // Reached only by a value outside the enumerators, which is then written as a user entry.
    return "user";
}

void serialize_entry_type(JsonWriter& writer, CanonicalEntryType type) { writer.string(entry_type_name(type)); }

// Writes a value without its key, so inside an object the caller writes the key first. The raw
// text is not checked here: whoever fills SortedJsonText answers for its being valid and sorted.
void serialize_free_form(JsonWriter& writer, const FreeFormJson& value) {
    std::visit(Overloaded{
                   [&](const nlohmann::json& json) { writer.value(json); },
                   [&](simdjson::dom::element element) { writer.value(element); },
                   [&](const SortedJsonText& text) { writer.raw(text.json); },
               },
               value);
}

// With no counter present the result is an empty object.
void serialize_token_usage(JsonWriter& writer, const TokenUsage& usage) {
    writer.begin_object();
    optional_counter(writer, "input_tokens", usage.input_tokens);
    optional_counter(writer, "output_tokens", usage.output_tokens);
    optional_counter(writer, "cache_creation_input_tokens", usage.cache_creation_input_tokens);
    optional_counter(writer, "cache_read_input_tokens", usage.cache_read_input_tokens);
    writer.end_object();
}

// Each kind of block writes its "type" tag first, then its own members; the braces around them are
// shared.
void serialize_content_block(JsonWriter& writer, const ContentBlock& block) {
    writer.begin_object();
    std::visit(Overloaded{
                   [&](const TextBlock& text) {
                       writer.member("type", "text");
                       writer.member("text", text.text);
                   },
                   [&](const ToolUseBlock& tool_use) {
                       writer.member("type", "tool_use");
                       writer.member("id", tool_use.id);
                       writer.member("name", tool_use.name);
                       writer.key("input");
                       serialize_free_form(writer, tool_use.input);
                   },
                   [&](const ToolResultBlock& result) {
                       writer.member("type", "tool_result");
                       writer.member("tool_use_id", result.tool_use_id);
                       writer.key("content");
                       message_text(writer, result.content);
                       optional_flag(writer, "is_error", result.is_error);
                   },
                   [&](const ThinkingBlock& thinking) {
                       writer.member("type", "thinking");
                       writer.member("thinking", thinking.thinking);
                   },
               },
               block);
    writer.end_object();
}

// The text "hi" becomes "hi" in quotes, and an empty list becomes [], so the two forms stay
// distinct when read back.
void serialize_content_value(JsonWriter& writer, const ContentValue& content) {
    if (const auto* text = std::get_if<MessageText>(&content)) {
        message_text(writer, *text);
        return;
    }
    writer.begin_array();
    for (const ContentBlock& block : std::get<std::vector<ContentBlock>>(content))
        serialize_content_block(writer, block);
    writer.end_array();
}

void serialize_message_content(JsonWriter& writer, const MessageContent& message) {
    writer.begin_object();
    writer.member("role", message.role);
    writer.key("content");
    serialize_content_value(writer, message.content);
    optional_text(writer, "model", message.model);
    // Usage that is present but has no counters still writes "usage":{}.
    if (message.usage) {
        writer.key("usage");
        serialize_token_usage(writer, *message.usage);
    }
    writer.end_object();
}

// Writes the key together with its value, so an object must already be open in the writer.
void serialize_canonical_message(JsonWriter& writer, const MessageContent& message) {
    writer.key("message");
    serialize_message_content(writer, message);
}

// The entry's own keys are camelCase, while those of blocks and usage are snake_case; both are
// spelled out here as part of the written format.
void serialize_canonical_entry(JsonWriter& writer, const CanonicalEntry& entry) {
    writer.begin_object();
    writer.member("uuid", entry.uuid);
    writer.member("timestamp", entry.timestamp);
    writer.key("type");
    serialize_entry_type(writer, entry.type);
    writer.member("sessionId", entry.session_id);
    writer.member("provider", entry.provider);
    optional_text(writer, "cwd", entry.cwd);
    optional_text(writer, "gitBranch", entry.git_branch);
    optional_text(writer, "version", entry.version);
    optional_text(writer, "parentUuid", entry.parent_uuid);
    optional_flag(writer, "isSidechain", entry.is_sidechain);
    optional_text(writer, "userType", entry.user_type);
    serialize_canonical_message(writer, entry.message);
    optional_free_form(writer, "providerMetadata", entry.provider_metadata);
    optional_flag(writer, "isMeta", entry.is_meta);
    optional_text(writer, "requestId", entry.request_id);
    optional_free_form(writer, "toolUseResult", entry.tool_use_result);
    writer.end_object();
}

Status serialize_canonical_entry(const CanonicalEntry& entry, std::string& out) {
    // `out` may already hold earlier lines, so a failure cuts back to this length instead of
    // clearing the string.
    const std::size_t start = out.size();
    JsonWriter writer(out);
    serialize_canonical_entry(writer, entry);
    if (auto status = writer.status(); !status) {
        out.resize(start);
        return status;
    }
    return {};
}

Status append_transcript_line(std::string& transcript, const CanonicalEntry& entry) {
    const std::size_t start = transcript.size();
    // The separator goes before a line, not after it: three entries give two newlines and no
    // trailing one.
    if (start != 0) transcript.push_back('\n');
    if (auto status = serialize_canonical_entry(entry, transcript); !status) {
        // Takes back the separator too. From 100 bytes, the newline makes 101, the failed entry is
        // cut back to 101 by the inner call, and this restores 100.
        transcript.resize(start);
        return status;
    }
    return {};
}

Result<std::string> serialize_transcript(std::span<const CanonicalEntry> entries) {
    std::string transcript;
    for (const CanonicalEntry& entry : entries) {
        // One failing entry fails the whole transcript, and the lines built so far are dropped; an
        // empty span gives an empty string.
        if (auto status = append_transcript_line(transcript, entry); !status) return fail(std::move(status.error()));
    }
    return transcript;
}

Status detach_free_form(FreeFormJson& value) {
    const auto* element = std::get_if<simdjson::dom::element>(&value);
    if (!element) return {};
    auto rendered = platform::write_json(*element);
    if (!rendered) return fail(std::move(rendered.error()));
    // Assigned only once the rendering succeeded, so on failure the value still holds its element.
    // The assignment destroys that element, and the pointer to it must not be used afterwards.
    value = SortedJsonText{std::move(*rendered)};
    return {};
}

// Only plain message text, tool inputs and tool results can borrow; text and thinking blocks hold
// strings of their own and are passed over.
Status detach_free_form(MessageContent& message) {
    if (auto* text = std::get_if<MessageText>(&message.content)) text->own();
    auto* blocks = std::get_if<std::vector<ContentBlock>>(&message.content);
    if (!blocks) return {};
    for (ContentBlock& block : *blocks) {
        if (auto* tool_use = std::get_if<ToolUseBlock>(&block)) {
            // A failure leaves earlier blocks detached and later ones borrowing, so the message
            // still depends on its parser.
            if (auto status = detach_free_form(tool_use->input); !status) return status;
        }
        if (auto* result = std::get_if<ToolResultBlock>(&block)) result->content.own();
    }
    return {};
}

Status detach_free_form(CanonicalEntry& entry) {
    if (auto status = detach_free_form(entry.message); !status) return status;
    // Pointers let the loop change the entry's two optionals in place; in `**member` the first
    // star reaches the optional and the second its value.
    for (auto* member : {&entry.provider_metadata, &entry.tool_use_result}) {
        if (!*member) continue;
        if (auto status = detach_free_form(**member); !status) return status;
    }
    return {};
}

}  // namespace sessalink
