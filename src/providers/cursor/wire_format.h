#pragma once

// A small reader of the protocol-buffer wire format for the two message layouts Cursor writes into
// its blobs. Only the named fields are kept; every other field is skipped by its wire type.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "providers/cursor/types.h"

namespace sessalink::providers::cursor {

// The whole byte string as a CursorBlob: 1 an embedded ContentWrapper (whose field 1 is `text`),
// 2-5 UTF-8 strings, 8 bytes; a repeated field keeps its last value, a repeated field 1 is merged.
// The error describes the fault and, for a fault inside a known field's value, where it lies
// ("… (ContentWrapper.text in CursorBlob.content_wrapper)").
Result<CursorBlob> read_cursor_blob_wire(std::string_view bytes);

// The same bytes read in the layout whose field 1 is a plain string; gives that string when present.
Result<std::optional<std::string>> read_direct_content_wire(std::string_view bytes);

}  // namespace sessalink::providers::cursor
