#pragma once

// Reads a message body (the `message` of a Claude Code entry or of a canonical
// line) from a value already parsed by simdjson. Errors are the reader's texts,
// such as "missing field `role`".
//
// Free-form members read here (a tool call's `input`) borrow from the
// element's document; see FreeFormJson for the ownership rule.

#include <simdjson.h>

#include "canonical/canonical_entry.h"
#include "platform/result.h"

namespace sessalink {

Result<MessageContent> deserialize_message_content(simdjson::dom::element value);
Result<ContentValue> deserialize_content_value(simdjson::dom::element value);
Result<ContentBlock> deserialize_content_block(simdjson::dom::element value);
Result<TokenUsage> deserialize_token_usage(simdjson::dom::element value);

}  // namespace sessalink
