#pragma once

#include <string_view>

#include "database/session_reads.h"
#include "platform/result.h"
#include "settings/sessalink_config.h"
#include "upload_queue/queue_manager.h"
#include "upload_queue/types.h"

namespace sessalink::upload {

// The "Metrics Only" upload: the session's details, then its newest metrics when it has any.
Status upload_session_metadata(const SessalinkConfig& config, const UploadQueueItem& item, const UploadTimings& timings);

Status upload_session_metrics(std::string_view server_url, std::string_view api_key,
                              const database::SessionMetricsRecord& metrics, const UploadTimings& timings);

}  // namespace sessalink::upload
