#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/session_info.h"

namespace sessalink {

// One provider's scan and sync progress, kept in memory for the run.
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

// The changes the scan and sync commands apply; each takes the map's lock for its own step and
// creates the provider's entry when it has none.
namespace sync_progress {

// A copy of the provider's record; the default record when it has none (nothing is created).
SyncProgress get(std::string_view provider);
void scan_started(std::string_view provider);
void scan_finished(std::string_view provider, const std::vector<SessionInfo>& sessions);
void scan_failed(std::string_view provider, std::string error);
void sync_started(std::string_view provider);
// The sync ended early: `is_syncing` cleared, the error recorded.
void sync_failed(std::string_view provider, std::string error);
void set_current_project(std::string_view provider, std::string project);
void add_error(std::string_view provider, std::string error);
void upload_started(std::string_view provider, std::uint64_t initial_queue_size);
// Removes the provider's record.
void reset(std::string_view provider);

}  // namespace sync_progress

// The reply form: keys in declared order, sessions in their own form.
Result<std::string> serialize_sync_progress(const SyncProgress& progress);

}  // namespace sessalink
