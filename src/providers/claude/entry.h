#pragma once

// The records one line of a Claude Code session file is read into.
//
// A ClaudeEntry borrows: its texts and JSON values point into the document of the
// parser that read it and stay valid until that parser reads the next line. Converting
// a line right after reading it needs no copy at all.

#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "platform/json_fast.h"
#include "platform/result.h"

namespace sessalink::providers::claude {

enum class ClaudeEntryType { User, Assistant, Meta, System, FileHistorySnapshot, Summary };

struct ClaudeEntry {
    std::optional<std::string_view> uuid;
    std::optional<std::string_view> timestamp;
    ClaudeEntryType type = ClaudeEntryType::User;
    std::optional<std::string_view> session_id;
    std::optional<std::string_view> cwd;
    std::optional<std::string_view> git_branch;
    std::optional<std::string_view> version;
    std::optional<std::string_view> parent_uuid;
    std::optional<bool> is_sidechain;
    std::optional<std::string_view> user_type;
    std::optional<simdjson::dom::element> message;
    std::optional<std::string_view> request_id;
    std::optional<std::string_view> subtype;
    std::optional<bool> is_meta;
    std::optional<std::string_view> message_id;
    std::optional<std::string_view> content;
    std::optional<simdjson::dom::element> snapshot;
    std::optional<simdjson::dom::element> tool_use_result;
};

// The first and last lines of a session, as the historical scan reads them.
struct ClaudeLogEntry {
    std::optional<std::string> session_id;
    std::optional<std::string> timestamp;
};

// Reads lines with one reused parser; one per thread. A line must hold exactly one JSON
// object (white space around it allowed). Errors are the strict reader's texts with the
// line and column of the fault.
class ClaudeEntryParser {
public:
    Result<ClaudeEntry> parse(std::string_view line);
    // In place: the view's buffer has simdjson::SIMDJSON_PADDING readable bytes after the line.
    Result<ClaudeEntry> parse(simdjson::padded_string_view line);

    // Gives back what a long line made the parser take; entries parsed before are invalid.
    void shrink() { parser_.shrink(); }

    // The `type` of the line parsed last when it failed for being a kind of record the entry does
    // not take (newer versions write many); empty otherwise.
    const std::string& kind_not_taken() const { return kind_not_taken_; }

private:
    Result<ClaudeEntry> decode(Result<simdjson::dom::element> parsed, std::string_view line);

    platform::json::FastParser parser_;
    std::string kind_not_taken_;
};

Result<ClaudeLogEntry> parse_claude_log_entry(std::string_view line);

// A first line's entry and its top-level "cwd" (a string or null), read in one pass, for a huge
// line. Stricter than the two reads apart: a cwd of another kind, or given twice, fails it.
struct ClaudeHeadEntry {
    ClaudeLogEntry entry;
    std::optional<std::string> cwd;
};
Result<ClaudeHeadEntry> parse_claude_head_entry(std::string_view line);

}  // namespace sessalink::providers::claude
