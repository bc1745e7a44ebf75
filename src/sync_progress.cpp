/*
 * Keeps each provider's scan progress in one process-wide map behind a mutex. The mark functions
 * change an entry through update, which creates it when needed, and readers get a copy.
 */
#include "sync_progress.h"

#include <map>
#include <mutex>

namespace sessalink {
namespace {

std::mutex progress_mutex;
// std::less<> allows a lookup by string_view without building a string.
std::map<std::string, SyncProgress, std::less<>> progress_map;

// The change runs under the lock, so it must not call back into the functions here.
template <typename Change>
Status update(std::string_view provider_id, Change&& change) {
    std::lock_guard lock(progress_mutex);
    auto found = progress_map.find(provider_id);
    if (found == progress_map.end()) found = progress_map.emplace(std::string(provider_id), SyncProgress{}).first;
    change(found->second);
    return {};
}

}  // namespace

// An unknown provider gives default progress and adds no entry.
Result<SyncProgress> get_sync_progress(std::string_view provider_id) {
    std::lock_guard lock(progress_mutex);
    auto found = progress_map.find(provider_id);
    return found == progress_map.end() ? SyncProgress{} : found->second;
}

// Leaves total_sessions alone, so the last completed scan's count stays until another completes.
Status mark_scan_started(std::string_view provider_id) {
    return update(provider_id, [&](SyncProgress& progress) {
        progress.is_scanning = true;
        progress.current_provider = std::string(provider_id);
        progress.errors.clear();
        progress.sessions_found.clear();
    });
}

Status mark_scan_failed(std::string_view provider_id, std::string_view error) {
    return update(provider_id, [&](SyncProgress& progress) {
        progress.errors.emplace_back(error);
        progress.is_scanning = false;
    });
}

Status mark_scan_completed(std::string_view provider_id, const std::vector<SessionInfo>& sessions) {
    return update(provider_id, [&](SyncProgress& progress) {
        progress.is_scanning = false;
        progress.total_sessions = sessions.size();
        progress.sessions_found = clone_session_infos(sessions);
    });
}

}  // namespace sessalink
