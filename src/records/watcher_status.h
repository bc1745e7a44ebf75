#pragma once

#include <cstdint>
#include <variant>

namespace sessalink {

struct WatcherStatus {
    bool is_running = false;
    std::uint64_t pending_uploads = 0;
    std::uint64_t processing_uploads = 0;
    std::uint64_t failed_uploads = 0;
};

struct CursorWatcherStatus {
    bool is_running = false;
    std::uint64_t active_sessions = 0;
};

// What a provider's status command reports: most give the upload counts, Cursor its active chats.
using WatcherStatusReply = std::variant<WatcherStatus, CursorWatcherStatus>;

}  // namespace sessalink
