#pragma once

// The intermediate transcript of an OpenCode session: one compact JSON line per entry (a message
// with its text, file and patch items, a tool call, or a tool result), in time order. The
// aggregation writes it and the conversion reads it back.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "canonical/canonical_entry.h"
#include "platform/json_writer.h"
#include "platform/result.h"

namespace sessalink::providers::opencode {

struct OpenCodeTextItem {
    std::string type;
    std::string text;
};

struct OpenCodeToolUseItem {  // NOLINT(bugprone-exception-escape): json moves without throwing
    std::string type;
    std::string id;
    std::string name;
    FreeFormJson input;  // null when the call had none
};

struct OpenCodeToolResultItem {
    std::string type;
    std::string tool_use_id;
    std::string content;
    std::optional<bool> is_error;
};

struct OpenCodeFileItem {
    std::string type;
    std::string filename;
    std::string mime;
    std::string url;
};

struct OpenCodePatchItem {
    std::string type;
    std::vector<std::string> files;
    std::string hash;
};

// Untagged: a line's item is the first of these, in this order, whose keys fit; its `type` text
// plays no part in that.
using OpenCodeJsonLContent =
    std::variant<OpenCodeTextItem, OpenCodeToolUseItem, OpenCodeToolResultItem, OpenCodeFileItem, OpenCodePatchItem>;

struct OpenCodeJsonLMessage {
    std::string role;
    std::vector<OpenCodeJsonLContent> content;
};

struct OpenCodeJsonLEntry {
    std::string session_id;
    std::string timestamp;
    std::string type;  // the message's role, "tool_use" or "tool_result"
    OpenCodeJsonLMessage message;
    std::optional<std::string> cwd;
};

void serialize_opencode_jsonl_content(platform::JsonWriter& out, const OpenCodeJsonLContent& item);
void serialize_opencode_jsonl_message(platform::JsonWriter& out, const OpenCodeJsonLMessage& message);
void serialize_opencode_jsonl_entry(platform::JsonWriter& out, const OpenCodeJsonLEntry& entry);

// One line per entry, in order; an entry that cannot be written is left out.
std::vector<std::string> serialize_opencode_entries(const std::vector<OpenCodeJsonLEntry>& entries);

// One line, white space around the object allowed.
Result<OpenCodeJsonLEntry> parse_opencode_jsonl_line(std::string_view line);

}  // namespace sessalink::providers::opencode
