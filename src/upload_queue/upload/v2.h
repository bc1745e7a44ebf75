#pragma once

#include <string_view>

#include "platform/result.h"
#include "settings/sessalink_config.h"
#include "upload_queue/queue_manager.h"
#include "upload_queue/types.h"

namespace sessalink::upload {

// The transcript upload: a hash check, then one upload-v2 request that carries the content only
// when the service asked for it. Errors are the texts the processor classifies.
Status upload_session_v2(const SessalinkConfig& config, const UploadQueueItem& item, std::string_view session_id,
                         std::string_view file_hash, const UploadTimings& timings);

}  // namespace sessalink::upload
