#pragma once

#include <string>
#include <string_view>

#include "logs/logging.h"

namespace sessalink {

// A line of the upload queue's own log.
inline void upload_queue_log(std::string_view level, const std::string& message) {
    (void)write_provider_log("upload-queue", level, message);
}

}  // namespace sessalink
