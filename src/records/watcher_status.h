#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sessalink {

struct WatcherStatus {
    bool is_running = false;
    std::uint64_t pending_uploads = 0;
    std::uint64_t processing_uploads = 0;
    std::uint64_t failed_uploads = 0;
    std::optional<std::string> warning;  // why the watcher sees less than all it should
};

}  // namespace sessalink
