#pragma once

#include <cstdint>

namespace sessalink {

struct WatcherStatus {
    bool is_running = false;
    std::uint64_t pending_uploads = 0;
    std::uint64_t processing_uploads = 0;
    std::uint64_t failed_uploads = 0;
};

}  // namespace sessalink
