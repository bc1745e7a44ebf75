#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "providers/common/session_info.h"

namespace sessalink {

// One provider's historical scan and sync state, kept in memory for the run.
struct SyncProgress {
    bool is_scanning = false;
    bool is_syncing = false;
    std::uint64_t total_sessions = 0;
    std::uint64_t synced_sessions = 0;
    std::string current_provider;
    std::string current_project;
    std::vector<SessionInfo> sessions_found;
    std::vector<std::string> errors;
    bool is_complete = false;
    std::optional<std::uint64_t> initial_queue_size;
    bool is_uploading = false;

    bool operator==(const SyncProgress&) const = default;
};

// A copy of the provider's record; the default record when it has none.
Result<SyncProgress> get_sync_progress(std::string_view provider_id);

// The scan's changes of the provider's record (created with defaults when missing).
Status mark_scan_started(std::string_view provider_id);
Status mark_scan_failed(std::string_view provider_id, std::string_view error);
Status mark_scan_completed(std::string_view provider_id, const std::vector<SessionInfo>& sessions);

}  // namespace sessalink
