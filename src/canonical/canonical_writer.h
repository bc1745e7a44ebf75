#pragma once

// Canonical lines as compact JSON, written straight from the records into a
// reused buffer. The part writers append to a JsonWriter (whose status() holds
// the first failure); the line and transcript writers report it.

#include <span>
#include <string>
#include <string_view>

#include "canonical/canonical_entry.h"
#include "platform/json_writer.h"
#include "platform/result.h"

namespace sessalink {

// Appends one line (no line feed). On failure `out` is restored to what it held.
Status serialize_canonical_entry(const CanonicalEntry& entry, std::string& out);
// The same line as a part: the writer's status holds its failure.
void serialize_canonical_entry(platform::JsonWriter& writer, const CanonicalEntry& entry);

// The `message` member: its key, then the body.
void serialize_canonical_message(platform::JsonWriter& writer, const MessageContent& message);
void serialize_message_content(platform::JsonWriter& writer, const MessageContent& message);
void serialize_content_value(platform::JsonWriter& writer, const ContentValue& content);
void serialize_content_block(platform::JsonWriter& writer, const ContentBlock& block);
void serialize_token_usage(platform::JsonWriter& writer, const TokenUsage& usage);
void serialize_entry_type(platform::JsonWriter& writer, CanonicalEntryType type);
void serialize_free_form(platform::JsonWriter& writer, const FreeFormJson& value);

// "user", "assistant", "meta".
std::string_view entry_type_name(CanonicalEntryType type);

// A transcript file is its lines joined by line feeds, none after the last.
// Appends one line to `transcript`, preceded by a line feed unless it is the
// first; on failure `transcript` is left as it was.
Status append_transcript_line(std::string& transcript, const CanonicalEntry& entry);
// The whole file; an empty list gives an empty text.
Result<std::string> serialize_transcript(std::span<const CanonicalEntry> entries);

}  // namespace sessalink
