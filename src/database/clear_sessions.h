#pragma once

#include <cstdint>
#include <string_view>

#include "platform/result.h"

namespace sessalink::database {

// How many rows a clearing removed, counted inside the same transaction.
struct ClearedCounts {
    int64_t metrics = 0;
    int64_t sessions = 0;
};

// Deletes every session and metrics row; projects and assessments stay. All or nothing.
Result<ClearedCounts> clear_all_sessions();

// Deletes one provider's sessions and the metrics rows of those sessions. All or nothing.
Result<ClearedCounts> clear_provider_sessions(std::string_view provider_id);

}  // namespace sessalink::database
