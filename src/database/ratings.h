#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace sessalink::database {

// Stores a one-click rating (a new assessment with empty responses, or the rating of the existing
// one), marks the session rated and not synced, and emits "session-updated"; all or nothing.
Status save_quick_rating(std::string_view session_id, std::string_view rating);

// The rating of the session's first assessment; absent when there is none or it is NULL. Fails
// when the query fails or the rating is not text.
Result<std::optional<std::string>> query_session_rating(std::string_view session_id);

}  // namespace sessalink::database
