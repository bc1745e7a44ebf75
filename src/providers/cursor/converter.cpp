/*
 * Turns one decoded Cursor message into canonical entries. `convert_cursor_message` derives a
 * timestamp from the chat's creation time and the message's index, then chooses by form: JSON
 * messages go to `json_lines`, protobuf blobs with complex data to `complex_lines`, and other
 * blobs to `protobuf_single_line`. A message that mixes text, thinking and tool blocks is cut by
 * `LineCutter` into several entries that share the timestamp but have ids of their own. Content
 * ends up as a plain string or a list of blocks, and a message may give no entry at all.
 */
#include "providers/cursor/converter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "base/provider_ids.h"
#include "platform/json_read.h"
#include "platform/line_reader.h"
#include "platform/time_format.h"
#include "platform/uuid.h"
#include "providers/cursor/protobuf.h"
#include "providers/cursor/wire_format.h"

namespace sessalink::providers::cursor {
namespace {

using nlohmann::json;

constexpr std::string_view kNoOutput = "(no output)";
constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkClose = "</think>";

// Roles other than these two, such as "system", become Meta. "tool" would as well, so
// `json_single_line` puts the role through `line_role` first.
CanonicalEntryType type_of_role(std::string_view role) {
    if (role == "assistant") return CanonicalEntryType::Assistant;
    if (role == "user") return CanonicalEntryType::User;
    return CanonicalEntryType::Meta;
}

// A JSON message's role as a line's role: a tool's output is shown as the user's turn.
std::string line_role(const std::string& role) { return role == "tool" ? "user" : role; }

CanonicalEntry base_line(std::string uuid, std::string timestamp, std::string role, CanonicalEntryType type,
                         ContentValue content, json metadata) {
    CanonicalEntry line;
    line.uuid = std::move(uuid);
    line.timestamp = std::move(timestamp);
    line.type = type;
    line.provider = std::string(provider_id::cursor);
    line.message.role = std::move(role);
    line.message.content = std::move(content);
    line.provider_metadata = FreeFormJson(std::move(metadata));
    return line;
}

// The lines a message is cut into: "assistant" ones name the model, "user" ones the user type.
CanonicalEntry cut_line(std::string uuid, std::string timestamp, std::string role, CanonicalEntryType type,
                        ContentValue content, json metadata) {
    // Both flags are read before `role` is moved into the line below.
    const bool assistant = role == "assistant";
    const bool user = role == "user";
    CanonicalEntry line = base_line(std::move(uuid), std::move(timestamp), std::move(role), type, std::move(content),
                                    std::move(metadata));
    if (assistant) line.message.model = "default";
    if (user) line.user_type = "external";
    return line;
}

json json_form_metadata(std::string_view content_type) {
    return json{{"format", "json"}, {"original_content_type", std::string(content_type)}};
}

// Text and thinking blocks from one text: each "<think>…</think>" section becomes a thinking block.
void split_think_sections(std::string_view text, std::vector<ContentBlock>& blocks) {
    std::string_view rest = text;
    // Each pass takes one section off the front. For "a<think>b</think>c", `open` is 1, `inner` 8
    // and `close` 9, which gives text "a" and thinking "b"; `rest` then starts at 17 and the last
    // pass adds text "c".
    for (;;) {
        const auto open = rest.find(kThinkOpen);
        if (open == std::string_view::npos) {
            const std::string_view kept = platform::trim_unicode(rest);
            if (!kept.empty()) blocks.push_back(TextBlock{std::string(kept)});
            return;
        }
        const std::string_view before = platform::trim_unicode(rest.substr(0, open));
        if (!before.empty()) blocks.push_back(TextBlock{std::string(before)});
        // Searched from `open` on, so a stray closing tag before the section is not taken for its
        // end.
        const auto close = rest.find(kThinkClose, open);
        if (close == std::string_view::npos) {
            // An unclosed section stays text, with its opening tag and without trimming, so
            // nothing of it is lost.
            blocks.push_back(TextBlock{std::string(rest.substr(open))});
            return;
        }
        const std::size_t inner = open + kThinkOpen.size();
        // Unlike the texts around it, an empty section is kept, as a thinking block with empty
        // text.
        blocks.push_back(ThinkingBlock{std::string(platform::trim_unicode(rest.substr(inner, close - inner)))});
        rest = rest.substr(close + kThinkClose.size());
    }
}

// Returns null both for a missing key and for a value that is not a string, so callers need one
// check. The pointer refers into `object` and is valid only as long as that is.
const std::string* string_member(const json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

// A key whose value is JSON null still gives a pointer; only a missing key gives null.
const json* any_member(const json& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string with_output(std::string text) { return text.empty() ? std::string(kNoOutput) : std::move(text); }

// One element of a JSON content array; a malformed element adds nothing.
void convert_element(const json& element, std::vector<ContentBlock>& blocks) {
    if (!element.is_object()) return;
    const std::string* type = string_member(element, "type");
    if (!type) return;
    if (*type == "text") {
        if (const std::string* text = string_member(element, "text")) split_think_sections(*text, blocks);
    } else if (*type == "reasoning") {
        // Taken as it is: reasoning text is neither trimmed nor searched for think tags.
        if (const std::string* text = string_member(element, "text")) blocks.push_back(ThinkingBlock{*text});
    } else if (*type == "tool_use" || *type == "tool-call") {
        // The two spellings of a tool call also name their fields differently, so the spelling
        // decides which three keys are read.
        const bool dashed = *type == "tool-call";
        const std::string* id = string_member(element, dashed ? "toolCallId" : "id");
        const std::string* name = string_member(element, dashed ? "toolName" : "name");
        const json* input = any_member(element, dashed ? "args" : "input");
        // All three must be there or the call is left out. The input may be JSON of any kind, even
        // null.
        if (id && name && input) blocks.push_back(ToolUseBlock{*id, *name, FreeFormJson(*input)});
    } else if (*type == "tool_result" || *type == "tool-result") {
        const std::string* id = string_member(element, "tool_use_id");
        const json* content = any_member(element, "content");
        if (!id || !content) return;
        // A string is taken directly because `dump` would add quotes and escapes; any other value
        // is kept as its JSON text.
        std::string text = content->is_string() ? content->get<std::string>() : content->dump();
        // Stays unset when the flag is missing or not a boolean, which keeps "not stated" apart
        // from false.
        std::optional<bool> is_error;
        if (const json* flag = any_member(element, "is_error"); flag && flag->is_boolean())
            is_error = flag->get<bool>();
        blocks.push_back(ToolResultBlock{*id, with_output(std::move(text)), is_error});
    } else {
        // An unknown type leaves a visible marker with its name, so the reader sees that something
        // stood there.
        blocks.push_back(TextBlock{fmt::format("[Unknown block type: {}]", *type)});
    }
}

// No blocks give an empty string and a lone text block gives its bare text. A lone block of
// another kind stays a list, since a string could not carry its ids or flags.
ContentValue as_content(std::vector<ContentBlock> blocks) {
    if (blocks.empty()) return std::string();
    if (blocks.size() == 1) {
        if (auto* text = std::get_if<TextBlock>(&blocks.front())) return std::move(text->text);
    }
    return blocks;
}

// How many of the four block kinds a list holds.
std::size_t kind_count(const std::vector<ContentBlock>& blocks) {
    // One slot per variant alternative, so the size follows `ContentBlock`. Two texts and one tool
    // use fill two slots and give 2.
    std::array<bool, std::variant_size_v<ContentBlock>> seen{};
    for (const ContentBlock& block : blocks) seen[block.index()] = true;
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), true));
}

// Lines cut from one message need ids that differ, hence the random part. Converting the same
// message again therefore gives other ids for these lines.
std::string fresh_suffixed(std::string_view prefix) { return fmt::format("{}-{}", prefix, platform::uuid_v4()); }

// Gathers the texts between tool blocks into one line each and keeps thinking for the end.
class LineCutter {
public:
    using MakeLine = std::function<CanonicalEntry(std::string role, CanonicalEntryType type, ContentValue content)>;

    explicit LineCutter(MakeLine make) : make_(std::move(make)) {}

    void text(std::string text) {
        if (!text.empty()) pending_.push_back(std::move(text));
    }
    void tool_use(ContentBlock block) { tool_line("assistant", CanonicalEntryType::Assistant, std::move(block)); }
    void tool_result(ContentBlock block) { tool_line("user", CanonicalEntryType::User, std::move(block)); }
    // Does not flush the pending texts, so texts on either side of a thinking block still join
    // into one line.
    void thinking(ContentBlock block) { thinking_.push_back(std::move(block)); }

    // The remaining texts under the given role, then every thinking block in one line.
    std::vector<CanonicalEntry> finish(std::string role, CanonicalEntryType type) {
        flush(std::move(role), type);
        if (!thinking_.empty()) {
            lines_.push_back(make_("assistant", CanonicalEntryType::Assistant, std::move(thinking_)));
        }
        // Moves the gathered lines out, so a cutter is good for one message only.
        return std::move(lines_);
    }

private:
    void tool_line(std::string role, CanonicalEntryType type, ContentBlock block) {
        // Pending texts go out first to stay ahead of the tool block. Texts "a" and "b", a tool
        // call and text "c" give three lines: "a\nb", the call, and "c" when `finish` flushes.
        flush("assistant", CanonicalEntryType::Assistant);
        lines_.push_back(make_(std::move(role), type, std::vector<ContentBlock>{std::move(block)}));
    }
    void flush(std::string role, CanonicalEntryType type) {
        if (pending_.empty()) return;
        std::string joined;
        // `text` lets no empty string in, so `joined` is empty only before the first text and no
        // separator is lost.
        for (const std::string& text : pending_) joined += joined.empty() ? text : "\n" + text;
        pending_.clear();
        lines_.push_back(make_(std::move(role), type, std::move(joined)));
    }

    MakeLine make_;
    std::vector<std::string> pending_;
    std::vector<ContentBlock> thinking_;
    std::vector<CanonicalEntry> lines_;
};

CanonicalEntry json_single_line(const JsonMessage& message, std::string timestamp) {
    std::string role = line_role(message.role);
    const CanonicalEntryType type = type_of_role(role);
    ContentValue content;
    std::string_view original;
    if (message.content.is_array()) {
        original = "array";
        // Gets the message's own role, not the line's: the converter must still see "tool" to
        // build a result block.
        content = convert_cursor_content_blocks(message.content, message.role, message.id);
    } else if (message.content.is_string()) {
        original = "string";
        const auto& text = message.content.get_ref<const std::string&>();
        auto parsed = platform::json::parse(text);
        // A string holding a JSON array is converted like an array. Text that merely parses as
        // something else, such as "42", stays as written.
        if (parsed && parsed->is_array()) content = convert_cursor_content_blocks(*parsed, message.role, message.id);
        else content = text;
    } else {
        original = "object";
        // Whatever is neither array nor string, including null and numbers, is kept as its JSON
        // text under this label.
        content = message.content.dump();
    }
    const bool user = role == "user";
    CanonicalEntry line = base_line(message.id.empty() ? platform::uuid_v4() : message.id, std::move(timestamp),
                                    std::move(role), type, std::move(content), json_form_metadata(original));
    if (user) line.user_type = "external";
    return line;
}

std::vector<CanonicalEntry> json_lines(const JsonMessage& message, const std::string& timestamp) {
    CanonicalEntry single = json_single_line(message, timestamp);
    auto* blocks = std::get_if<std::vector<ContentBlock>>(&single.message.content);
    // Plain text, or blocks of a single kind, stay one line under the message's own id. Three
    // texts stay together, while a text and a tool use are cut in two.
    if (!blocks || kind_count(*blocks) < 2) return {std::move(single)};

    LineCutter cutter([&](std::string role, CanonicalEntryType type, ContentValue content) {
        return cut_line(fresh_suffixed(message.id), timestamp, std::move(role), type, std::move(content),
                        json_form_metadata("array"));
    });
    for (ContentBlock& block : *blocks) {
        if (auto* text = std::get_if<TextBlock>(&block)) cutter.text(std::move(text->text));
        else if (std::holds_alternative<ToolUseBlock>(block)) cutter.tool_use(std::move(block));
        else if (std::holds_alternative<ToolResultBlock>(block)) cutter.tool_result(std::move(block));
        else cutter.thinking(std::move(block));
    }
    // The loop moved only the blocks' contents, so the role and type of `single` are intact; they
    // apply to texts left after the last tool block.
    return cutter.finish(single.message.role, single.type);
}

// The provider metadata of a line, with the identifier its complex data gave (the caller has
// that data read already: reading it is most of a complex message's cost).
json provider_metadata(const CursorBlob& blob, std::optional<std::string> message_id) {
    // Keys are added only for parts the blob has and never written as false, so a missing key
    // means the part is absent.
    json metadata = json::object();
    if (blob.metadata && !blob.metadata->empty()) metadata["metadata"] = *blob.metadata;
    if (blob.complex_data) {
        metadata["has_complex_data"] = true;
        if (message_id) metadata["message_id"] = std::move(*message_id);
    }
    if (blob.additional_content) metadata["has_additional_content"] = true;
    if (blob.blob_references) metadata["has_blob_references"] = true;
    return metadata;
}

Result<std::vector<CanonicalEntry>> complex_lines(const CursorBlob& blob, const std::string& timestamp) {
    auto complex = parse_cursor_complex_data(blob);
    if (!complex) return fail("Failed to parse complex message");
    // Built once, before the content is taken apart, and copied into each line by the lambda
    // below.
    const json metadata = provider_metadata(blob, std::move(complex->id));
    // Blobs without an id share this prefix; the random suffix still keeps their lines apart.
    const std::string prefix = blob.uuid ? *blob.uuid : "unknown";
    LineCutter cutter([&](std::string role, CanonicalEntryType type, ContentValue content) {
        return cut_line(fresh_suffixed(prefix), timestamp, std::move(role), type, std::move(content), metadata);
    });
    for (CursorContentBlock& block : complex->content) {
        if (auto* text = std::get_if<CursorText>(&block)) {
            cutter.text(std::move(text->text));
        } else if (auto* call = std::get_if<CursorToolCall>(&block)) {
            cutter.tool_use(ToolUseBlock{std::move(call->toolCallId), std::move(call->toolName),
                                         FreeFormJson(std::move(call->args))});
        } else if (auto* result = std::get_if<CursorToolResult>(&block)) {
            cutter.tool_result(ToolResultBlock{std::move(result->toolCallId), with_output(std::move(result->output)),
                                               result->is_error});
        } else {
            const auto& reasoning = std::get<CursorRedactedReasoning>(block);
            // Only the size of the redacted data is kept: 512 bytes give "[Redacted reasoning: 512
            // bytes]".
            cutter.thinking(ThinkingBlock{fmt::format("[Redacted reasoning: {} bytes]", reasoning.data.size())});
        }
    }
    return cutter.finish("assistant", CanonicalEntryType::Assistant);
}

std::optional<CanonicalEntry> protobuf_single_line(const CursorBlob& blob, std::string_view bytes, std::string timestamp) {
    std::string text;
    // The wrapper's text wins whenever it is present. If it is present but empty, the raw bytes
    // are not tried and the blob gives no line.
    if (blob.content_wrapper && blob.content_wrapper->text) {
        text = *blob.content_wrapper->text;
    } else if (auto direct = read_direct_content_wire(bytes); direct && *direct) {
        text = std::move(**direct);
    }
    // A failed direct read and an absent text both end here as no line, not as an error.
    if (text.empty()) return std::nullopt;
    std::string role = detect_cursor_role(blob);
    const CanonicalEntryType type = type_of_role(role);
    return base_line(blob.uuid ? *blob.uuid : platform::uuid_v4(), std::move(timestamp), std::move(role), type,
                     std::move(text), build_cursor_provider_metadata(blob));
}

}  // namespace

ContentValue convert_cursor_content_blocks(const json& content, std::string_view role, std::string_view id) {
    const json* elements = &content;
    if (!elements->is_array()) return std::string();
    if (!elements->empty() && elements->front().is_object()) {
        // Only the first element is looked at for this key. Its array then stands in for the whole
        // outer one, and a value that is not an array gives empty content.
        if (const json* inner = any_member(elements->front(), "experimental_content")) {
            if (!inner->is_array()) return std::string();
            elements = inner;
        }
    }
    if (role == "tool") {
        // Optional, to tell no text at all from an empty one. Texts "a" and "b" give one result
        // block with "a\nb", a single empty text gives "(no output)", and no text gives an empty
        // string instead of a block.
        std::optional<std::string> output;
        for (const json& element : *elements) {
            if (!element.is_object()) continue;
            const std::string* text = string_member(element, "text");
            if (!text) continue;
            output = output ? *output + "\n" + *text : *text;
        }
        if (!output) return std::string();
        return std::vector<ContentBlock>{ToolResultBlock{std::string(id), with_output(std::move(*output)), std::nullopt}};
    }
    std::vector<ContentBlock> blocks;
    for (const json& element : *elements) convert_element(element, blocks);
    return as_content(std::move(blocks));
}

json build_cursor_provider_metadata(const CursorBlob& blob) {
    std::optional<std::string> message_id;
    if (blob.complex_data) {
        // When the complex data does not parse, only the message id is left out; its presence is
        // still recorded.
        if (auto complex = parse_cursor_complex_data(blob)) message_id = std::move(complex->id);
    }
    return provider_metadata(blob, std::move(message_id));
}

std::string cursor_message_timestamp(std::int64_t created_at_ms, std::size_t index) {
    // A creation time that cannot be represented is replaced by the current time, so such a chat's
    // timestamps differ from one conversion to the next.
    const platform::UtcTime base = platform::from_epoch_millis(created_at_ms).value_or(platform::now_utc());
    // Each index counts as one second, which keeps messages in order: index 90 lies a minute and a
    // half after the creation time. The limit is checked by subtracting from the maximum, as
    // adding first could overflow.
    const auto offset = std::chrono::seconds(static_cast<std::int64_t>(index));
    // Past the last representable instant the index is not added.
    if (base > platform::UtcTime::max() - offset) return platform::format_canonical_time(base);
    return platform::format_canonical_time(base + offset);
}

Result<std::vector<CanonicalEntry>> convert_cursor_message(const DecodedCursorBlob& message, std::string_view bytes,
                                                           std::int64_t created_at_ms, std::size_t index) {
    const std::string timestamp = cursor_message_timestamp(created_at_ms, index);
    if (const auto* json_message = std::get_if<JsonMessage>(&message)) return json_lines(*json_message, timestamp);
    const auto& blob = std::get<CursorBlob>(message);
    // Complex data that cannot be parsed is an error for the caller, whereas a simple blob without
    // text succeeds with an empty list.
    if (blob.complex_data) return complex_lines(blob, timestamp);
    std::vector<CanonicalEntry> lines;
    if (auto line = protobuf_single_line(blob, bytes, timestamp)) lines.push_back(std::move(*line));
    return lines;
}

}  // namespace sessalink::providers::cursor
