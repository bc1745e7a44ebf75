#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "upload_queue/types.h"

namespace sessalink {

// One project found by a provider's project lister.
struct ProjectInfo {
    std::string name;
    std::string path;  // for gemini-code the project's hash folder name
    std::string lastModified;

    bool operator==(const ProjectInfo&) const = default;
};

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

struct UploadQueueStatus {
    std::uint64_t pending = 0;
    std::uint64_t processing = 0;
    std::uint64_t failed = 0;
    std::vector<UploadQueueItem> recent_uploads;
};

struct UploadQueueItems {
    std::vector<UploadQueueItem> pending;
    std::vector<UploadQueueItem> failed;
};

// The web service's reply to the session check of the sign-in.
struct UserInfo {
    std::string username;
    std::optional<std::string> name;
    std::optional<std::string> avatarUrl;

    bool operator==(const UserInfo&) const = default;
};

struct SessionResponse {
    UserInfo user;
};

}  // namespace sessalink
