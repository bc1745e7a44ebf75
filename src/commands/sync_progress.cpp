/*
 * Keeps the progress records in one process-wide map, keyed by provider, and writes a record as
 * JSON for a reply. The setters go through update, which finds or creates the record and changes
 * it under the map's lock, while get hands out a copy. A run passes from scan_started to
 * scan_finished, then from sync_started to upload_started; scan_failed and sync_failed end their
 * own phase early.
 */
#include "commands/sync_progress.h"

#include <map>
#include <mutex>

#include "records/record_writing.h"

namespace sessalink {
namespace {

struct ProgressMap {
    std::mutex mutex;
    // std::less<> lets find take a string_view without building a std::string key.
    std::map<std::string, SyncProgress, std::less<>> entries;
};

ProgressMap& progress_map() {
    // Built on the first call, which C++ makes thread-safe for a local static.
    static ProgressMap map;
    return map;
}

// The change runs while the lock is held and the mutex is not recursive, so a change must not call
// another function that locks the map.
template <typename Change>
void update(std::string_view provider, Change&& change) {
    auto& map = progress_map();
    std::lock_guard lock(map.mutex);
    auto found = map.entries.find(provider);
    if (found == map.entries.end()) found = map.entries.emplace(std::string(provider), SyncProgress{}).first;
    change(found->second);
}

}  // namespace

namespace sync_progress {

SyncProgress get(std::string_view provider) {
    auto& map = progress_map();
    std::lock_guard lock(map.mutex);
    auto found = map.entries.find(provider);
    return found == map.entries.end() ? SyncProgress{} : found->second;
}

// Drops the last scan's sessions and errors, but total_sessions keeps its old value until
// scan_finished sets it.
void scan_started(std::string_view provider) {
    update(provider, [&](SyncProgress& p) {
        p.is_scanning = true;
        p.current_provider = std::string(provider);
        p.errors.clear();
        p.sessions_found.clear();
    });
}

void scan_finished(std::string_view provider, const std::vector<SessionInfo>& sessions) {
    update(provider, [&](SyncProgress& p) {
        p.is_scanning = false;
        p.total_sessions = sessions.size();
        p.sessions_found = clone_session_infos(sessions);
    });
}

void scan_failed(std::string_view provider, std::string error) {
    update(provider, [&](SyncProgress& p) {
        p.errors.push_back(std::move(error));
        p.is_scanning = false;
    });
}

// Leaves sessions_found alone, since the sync command reads its list from there right after this
// call.
void sync_started(std::string_view provider) {
    update(provider, [](SyncProgress& p) {
        p.is_syncing = true;
        p.is_complete = false;
        p.synced_sessions = 0;
        p.errors.clear();
    });
}

void sync_failed(std::string_view provider, std::string error) {
    update(provider, [&](SyncProgress& p) {
        p.errors.push_back(std::move(error));
        p.is_syncing = false;
    });
}

void set_current_project(std::string_view provider, std::string project) {
    update(provider, [&](SyncProgress& p) { p.current_project = std::move(project); });
}

void add_error(std::string_view provider, std::string error) {
    update(provider, [&](SyncProgress& p) { p.errors.push_back(std::move(error)); });
}

// Swaps the syncing flag for the uploading flag in one locked step, so a reader cannot catch the
// record between the two phases. The size stored here is the baseline from which synced sessions
// are later counted.
void upload_started(std::string_view provider, std::uint64_t initial_queue_size) {
    update(provider, [&](SyncProgress& p) {
        p.initial_queue_size = initial_queue_size;
        p.is_uploading = true;
        p.is_syncing = false;
        p.is_complete = false;
    });
}

void reset(std::string_view provider) {
    auto& map = progress_map();
    std::lock_guard lock(map.mutex);
    if (auto found = map.entries.find(provider); found != map.entries.end()) map.entries.erase(found);
}

}  // namespace sync_progress

Result<std::string> serialize_sync_progress(const SyncProgress& p) {
    return write_reply([&](platform::JsonWriter& out) -> Status {
        out.begin_object();
        out.member("is_scanning", p.is_scanning);
        out.member("is_syncing", p.is_syncing);
        out.member("total_sessions", p.total_sessions);
        out.member("synced_sessions", p.synced_sessions);
        out.member("current_provider", p.current_provider);
        out.member("current_project", p.current_project);
        out.key("sessions_found");
        // A failure to write a session is returned at once, with the object still open.
        if (auto written = write_array(out, p.sessions_found, write_session_info); !written) return written;
        out.key("errors");
        out.begin_array();
        for (const auto& error : p.errors) out.string(error);
        out.end_array();
        out.member("is_complete", p.is_complete);
        write_optional(out, "initial_queue_size", p.initial_queue_size);
        out.member("is_uploading", p.is_uploading);
        out.end_object();
        return {};
    });
}

}  // namespace sessalink
