#pragma once

// Cursor messages to canonical lines. `sessionId` stays empty and `cwd` absent: the callers know
// the chat and its workspace.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "canonical/canonical_entry.h"
#include "platform/result.h"
#include "providers/cursor/types.h"

namespace sessalink::providers::cursor {

// A JSON content value (an array of blocks) as canonical content; `role` as the message gives it
// ("tool" reads the array as one tool's output), `id` the message's identifier.
ContentValue convert_cursor_content_blocks(const nlohmann::json& content, std::string_view role, std::string_view id);

// The provider metadata of a line made from a protocol-buffer message.
nlohmann::json build_cursor_provider_metadata(const CursorBlob& blob);

// The chat's creation time plus `index` seconds, as "YYYY-MM-DDTHH:MM:SS.mmmZ"; a creation time
// outside the representable dates counts from now.
std::string cursor_message_timestamp(std::int64_t created_at_ms, std::size_t index);

// One message as its lines; "Failed to parse complex message" when its complex data does not read.
// Identifiers are drawn anew on every call.
Result<std::vector<CanonicalEntry>> convert_cursor_message(const DecodedCursorBlob& message, std::string_view bytes,
                                                           std::int64_t created_at_ms, std::size_t index);

}  // namespace sessalink::providers::cursor
