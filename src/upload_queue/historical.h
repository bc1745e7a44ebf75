#pragma once

#include "platform/result.h"
#include "records/session_info.h"
#include "upload_queue/queue_manager.h"

namespace sessalink {

inline constexpr std::uint64_t kMaxHistoricalContentBytes = 104'857'600;

// Checks, hashes and queues one scanned session. A session whose content fails a check, or whose
// hash was already uploaded in this run, is skipped with a log line and still counts as success.
Status create_historical_upload_item(UploadQueue& queue, const SessionInfo& session);

}  // namespace sessalink
