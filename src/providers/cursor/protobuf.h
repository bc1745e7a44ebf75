#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "providers/cursor/types.h"

namespace sessalink::providers::cursor {

// One blob as a message: tried as a protocol-buffer CursorBlob first (any well-formed byte
// string, the empty one included), then as a JsonMessage. The error, the JSON reader's, means the
// blob is no message (a tree or reference blob).
Result<DecodedCursorBlob> decode_cursor_blob(std::string_view bytes);

// The role of a protocol-buffer message: the role its complex data names, else "assistant" when
// it has a content wrapper, "user" when it has a non-empty uuid, "assistant" otherwise.
std::string detect_cursor_role(const CursorBlob& blob);

// The ComplexMessage in `complex_data`; nothing when absent or unreadable.
std::optional<ComplexMessage> parse_cursor_complex_data(const CursorBlob& blob);

}  // namespace sessalink::providers::cursor
