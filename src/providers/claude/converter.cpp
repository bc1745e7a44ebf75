/*
 * Turns one parsed Claude entry into a canonical line. The kind of entry is judged first, so
 * skipped kinds succeed with no line even when they lack a uuid, timestamp or session id. For the
 * rest those three must be present, then the message is read, and the first failure ends the
 * conversion. Texts are copied into strings, while the tool result still points into the parser's
 * document.
 */
#include "providers/claude/converter.h"

#include <string>

#include "canonical/message_reader.h"

namespace sessalink::providers::claude {
namespace {

std::optional<std::string> copy(const std::optional<std::string_view>& text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

// The default stands for User alone in practice: convert_claude_entry has returned before this
// call for the three kinds it skips.
CanonicalEntryType canonical_type(ClaudeEntryType type) {
    switch (type) {
        case ClaudeEntryType::Assistant: return CanonicalEntryType::Assistant;
        case ClaudeEntryType::Meta: return CanonicalEntryType::Meta;
        default: return CanonicalEntryType::User;
    }
}

// Content that is not a list of blocks is left as it is.
void fill_empty_tool_results(MessageContent& message) {
    auto* blocks = std::get_if<std::vector<ContentBlock>>(&message.content);
    if (!blocks) return;
    for (ContentBlock& block : *blocks) {
        auto* result = std::get_if<ToolResultBlock>(&block);
        if (result && result->content.empty()) result->content = "(no output)";
    }
}

Result<MessageContent> read_message(const ClaudeEntry& entry) {
    // A missing or null message still gives a line, with empty text under "assistant", whatever
    // the entry's type.
    if (!entry.message) return MessageContent{"assistant", std::string(), std::nullopt, std::nullopt};
    auto message = deserialize_message_content(*entry.message);
    if (!message) return fail("Failed to parse message content");
    fill_empty_tool_results(*message);
    return message;
}

}  // namespace

Result<std::optional<CanonicalEntry>> convert_claude_entry(const ClaudeEntry& entry) {
    switch (entry.type) {
        case ClaudeEntryType::FileHistorySnapshot:
        case ClaudeEntryType::Summary:
        case ClaudeEntryType::System: return std::nullopt;
        default: break;
    }
    // Only presence is checked: an empty text passes here.
    if (!entry.uuid) return fail("Missing uuid in Claude entry");
    if (!entry.timestamp) return fail("Missing timestamp in Claude entry");
    if (!entry.session_id) return fail("Missing sessionId in Claude entry");
    auto message = read_message(entry);
    if (!message) return std::unexpected(std::move(message.error()));

    CanonicalEntry line;
    line.uuid = *entry.uuid;
    line.timestamp = *entry.timestamp;
    line.type = canonical_type(entry.type);
    line.session_id = *entry.session_id;
    line.provider = "claude-code";
    line.cwd = copy(entry.cwd);
    line.git_branch = copy(entry.git_branch);
    line.version = copy(entry.version);
    // JSON null is already unset here; an empty text and the literal text "null" also count as no
    // parent.
    if (entry.parent_uuid && !entry.parent_uuid->empty() && *entry.parent_uuid != "null") {
        line.parent_uuid = std::string(*entry.parent_uuid);
    }
    line.is_sidechain = entry.is_sidechain;
    line.user_type = copy(entry.user_type);
    line.message = std::move(*message);
    line.is_meta = entry.is_meta;
    line.request_id = copy(entry.request_id);
    if (entry.tool_use_result) line.tool_use_result = FreeFormJson{*entry.tool_use_result};
    return line;
}

}  // namespace sessalink::providers::claude
