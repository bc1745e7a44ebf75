/*
 * Keeps the upload queue in the columns of agent_sessions, with no table of its own. A row waits
 * while synced_to_server is 0, both session times are set and sync_failed_reason is NULL; it
 * counts as failed once that reason is set. Listings read the rows under the connection lock and
 * then drop those their provider's sync mode does not admit. Each candidate carries a stamp of the
 * row's state, and marking it synced compares that stamp again, so a row that changed in between
 * stays in the queue. Failed rows go back to waiting by a retry or are deleted.
 */
#include "database/upload_state.h"

#include <map>

#include <fmt/format.h>

#include "database/connection.h"
#include "logs/logging.h"
#include "settings/provider_config.h"

namespace sessalink::database {

namespace {

// Attempts a failed upload has used up; the listing shows it for every failed item.
constexpr uint32_t kFailedRetryCount = 3;

// The column order is fixed by read_file_columns and read_candidate, which read by position. The
// WHERE conditions must stay the same as in kCountCandidates, or the pending count and the pending
// list would disagree. Oldest sessions come first.
constexpr std::string_view kSelectCandidates =
    "SELECT id, provider, project_name, session_id, file_name, file_path, file_size, cwd, session_start_time, "
    "session_end_time, COALESCE(core_metrics_status, 'pending') AS core_metrics_status, "
    "uploaded_at, processed_at, core_metrics_processed_at, assessment_completed_at "
    "FROM main.agent_sessions WHERE synced_to_server = 0 AND session_start_time IS NOT NULL "
    "AND session_end_time IS NOT NULL AND sync_failed_reason IS NULL ORDER BY created_at ASC";

// Session times and synced_to_server are not tested, so a failed row is listed even without a
// start time. The newest session comes first, the reverse of the candidates.
constexpr std::string_view kSelectFailed =
    "SELECT id, provider, project_name, session_id, file_name, file_path, file_size, cwd, sync_failed_reason "
    "FROM main.agent_sessions WHERE sync_failed_reason IS NOT NULL ORDER BY created_at DESC";

// Every row of `sql`, read under the connection lock.
template <typename Row, typename ReadRow>
Result<std::vector<Row>> read_all(std::string_view sql, ReadRow read_row) {
    // Declared before the statement, so the statement is destroyed first, while the lock object
    // still exists.
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    auto statement = lock->connection().prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    std::vector<Row> rows;
    for (;;) {
        auto step = statement->step();
        if (!step) return std::unexpected(step.error());
        if (!*step) return rows;
        Row row;
        // Each row gets a new reader, which starts again at column 0. One cell of an unexpected
        // type fails the whole listing, not just its row.
        if (auto read = read_row(ColumnReader(*statement), row); !read) return std::unexpected(read.error());
        rows.push_back(std::move(row));
    }
}

// Both lists select the file columns first. A failed read is kept by the reader and reported by
// its next `read`.
void read_file_columns(ColumnReader& reader, SessionFileRow& r) {
    (void)reader.read(r.id, r.provider, r.project_name, r.session_id, r.file_name, r.file_path, r.file_size, r.cwd);
}

Status read_candidate(ColumnReader reader, UploadCandidate& c) {
    // Passed by reference so that the column position carries over: the file columns take 0 to 7
    // and the next read starts at 8, session_start_time. The stamp's file size is not read here
    // but copied later from the row's.
    read_file_columns(reader, c);
    return reader.read(c.session_start_time, c.session_end_time, c.core_metrics_status, c.stamp.uploaded_at,
                       c.stamp.processed_at, c.stamp.core_metrics_processed_at, c.stamp.assessment_completed_at);
}

Status read_failed(ColumnReader reader, FailedSession& f) {
    read_file_columns(reader, f);
    return reader.read(f.sync_failed_reason);
}

// What a provider's sync mode lets the upload take; read once per listing, not once per row.
enum class UploadAdmits { nothing, completed_metrics, everything };

// Made anew for each listing or count, so a changed sync mode takes effect at the next one.
class SyncModes {
public:
    UploadAdmits of(const std::string& provider) {
        auto known = admits_.find(provider);
        // A config that could not be loaded is remembered as `nothing` too, so it is not tried
        // again for the provider's other rows.
        if (known == admits_.end()) known = admits_.emplace(provider, read(provider)).first;
        return known->second;
    }

    bool admit(const std::string& provider, std::string_view core_metrics_status) {
        switch (of(provider)) {
            case UploadAdmits::everything: return true;
            // Under this mode a session with status "pending" waits until its metrics are
            // completed; a NULL status was already turned into "pending" by the query.
            case UploadAdmits::completed_metrics: return core_metrics_status == "completed";
            case UploadAdmits::nothing: return false;
        }
        return false;
    }

private:
    static UploadAdmits read(std::string_view provider) {
        auto settings = load_provider_config(provider);
        if (!settings) return UploadAdmits::nothing;
        if (settings->syncMode == "Transcript and Metrics") return UploadAdmits::everything;
        // The mode is compared letter by letter, so a value other than the two known ones uploads
        // nothing.
        return settings->syncMode == "Metrics Only" ? UploadAdmits::completed_metrics : UploadAdmits::nothing;
    }

    std::map<std::string, UploadAdmits, std::less<>> admits_;
};

// The candidates' count by provider and by whether their core metrics are complete: the pending
// count without reading every row.
constexpr std::string_view kCountCandidates =
    "SELECT provider, COALESCE(core_metrics_status, 'pending') = 'completed', COUNT(*) FROM agent_sessions "
    "WHERE synced_to_server = 0 AND session_start_time IS NOT NULL AND session_end_time IS NOT NULL "
    "AND sync_failed_reason IS NULL GROUP BY 1, 2";

// One group of kCountCandidates. A provider gives at most two, since metrics_completed is the
// result of an SQL comparison, 1 or 0.
struct CandidateCount {
    std::string provider;
    int64_t metrics_completed = 0;
    int64_t count = 0;
};

Status read_candidate_count(ColumnReader reader, CandidateCount& c) {
    return reader.read(c.provider, c.metrics_completed, c.count);
}

struct Count {
    int64_t value = 0;
};

Status read_count(ColumnReader reader, Count& c) { return reader.read(c.value); }

// The time is that of the listing, not one stored in the row.
UploadListItem pending_item(const UploadCandidate& s, int64_t now) { return {s, now, 0, std::nullopt}; }

UploadListItem failed_item(const FailedSession& s, int64_t now) {
    return {s, now, kFailedRetryCount, s.sync_failed_reason};
}

// The write's result is dropped, so a log that cannot be written does not turn a finished database
// change into a failure.
void log_info(const std::string& message) { (void)write_provider_log("database", "INFO", message); }

}  // namespace

std::vector<UploadCandidate> filter_by_sync_mode(std::vector<UploadCandidate> candidates) {
    SyncModes modes;
    std::erase_if(candidates, [&](const UploadCandidate& c) { return !modes.admit(c.provider, c.core_metrics_status); });
    return candidates;
}

Result<std::vector<UploadCandidate>> get_sessions_ready_for_upload() {
    auto candidates = read_all<UploadCandidate>(kSelectCandidates, read_candidate);
    if (!candidates) return std::unexpected(candidates.error());
    // The stamp's file size is the row's size at this moment.
    for (auto& c : *candidates) c.stamp.file_size = c.file_size;
    // Filtering cannot fail: a provider whose config does not load only loses its rows from the
    // list.
    return filter_by_sync_mode(std::move(*candidates));
}

Result<std::vector<FailedSession>> get_failed_sessions() { return read_all<FailedSession>(kSelectFailed, read_failed); }

// Gives no error: when one query fails, its count keeps its initial value and the others are still
// filled in.
UploadCounts get_upload_status(uint64_t in_flight) {
    UploadCounts counts;
    if (auto groups = read_all<CandidateCount>(kCountCandidates, read_candidate_count)) {
        SyncModes modes;
        // With 3 completed and 2 other sessions for a provider, "Metrics Only" adds 3 and
        // "Transcript and Metrics" adds 5. The flag is turned back into a status text so that
        // `admit` decides here as it does for the list.
        for (const auto& group : *groups)
            if (modes.admit(group.provider, group.metrics_completed != 0 ? "completed" : "pending"))
                counts.pending += static_cast<uint64_t>(group.count);
    }
    // Taken from the caller as given, and not subtracted from the pending count.
    counts.processing = in_flight;
    auto failed = read_all<Count>("SELECT COUNT(*) FROM agent_sessions WHERE sync_failed_reason IS NOT NULL", read_count);
    if (failed && !failed->empty()) counts.failed = static_cast<uint64_t>(failed->front().value);
    return counts;
}

UploadListing list_upload_queue_items() {
    UploadListing listing;
    // Read once, so that all items of the listing share one time.
    const int64_t now = now_ms();
    // A failed read leaves this list empty and the failed list is still tried.
    if (auto ready = get_sessions_ready_for_upload()) {
        for (const auto& s : *ready) listing.pending.push_back(pending_item(s, now));
    }
    if (auto failed = get_failed_sessions()) {
        for (const auto& s : *failed) listing.failed.push_back(failed_item(s, now));
    }
    return listing;
}

// The row still carries a stamp; binds its five fields in order.
constexpr char kStampMatches[] = "uploaded_at = ? AND file_size = ? AND processed_at IS ? AND core_metrics_processed_at IS ? "
                                 "AND assessment_completed_at IS ?";

Result<bool> mark_session_synced(std::string_view session_id, const std::optional<std::string>& server_session_id,
                                 const SyncStamp& stamp) {
    // The stamp is compared inside the UPDATE itself, so no other write can slip in between check
    // and change. If the stamp says 1000 bytes and the row now says 1200, no row matches and the
    // session stays unsynced. The nullable times are compared with IS, because `=` does not match
    // NULL with NULL. The values must follow the order of the question marks: two for SET, the
    // session id, then the five stamp fields.
    auto changed = execute_locked(std::string("UPDATE main.agent_sessions SET synced_to_server = 1, synced_at = ?, "
                                              "server_session_id = ?, sync_failed_reason = NULL WHERE session_id = ? "
                                              "AND ") +
                                      kStampMatches,
                                  now_ms(), server_session_id, session_id, stamp.uploaded_at, stamp.file_size,
                                  stamp.processed_at, stamp.core_metrics_processed_at, stamp.assessment_completed_at);
    if (!changed) return std::unexpected(changed.error());
    // A session id that is not stored ends here as well; neither case is an error.
    if (*changed == 0) {
        (void)write_provider_log("database", "DEBUG",
                                 fmt::format("Session {} changed during its upload; left for the next one", session_id));
        return false;
    }
    (void)write_provider_log("database", "DEBUG", fmt::format("✓ Marked session {} as synced", session_id));
    return true;
}

Result<std::optional<SyncStamp>> get_sync_stamp(std::string_view session_id) {
    // Reads the same five fields that kStampMatches compares, as the row holds them now. The
    // SELECT order must match the order of the `read` call.
    return read_first_row<SyncStamp>(
        [](ColumnReader reader, SyncStamp& stamp) {
            return reader.read(stamp.uploaded_at, stamp.file_size, stamp.processed_at, stamp.core_metrics_processed_at,
                               stamp.assessment_completed_at);
        },
        "SELECT uploaded_at, file_size, processed_at, core_metrics_processed_at, assessment_completed_at "
        "FROM main.agent_sessions WHERE session_id = ?",
        session_id);
}

Result<bool> is_awaiting_upload(std::string_view session_id, const SyncStamp& stamp) {
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    // The answer holds only for this moment, as the row may change once the lock is gone;
    // mark_session_synced therefore compares the stamp again.
    auto row = query_first_row(lock->connection(),
                               std::string("SELECT 1 FROM main.agent_sessions WHERE session_id = ? AND "
                                           "synced_to_server = 0 AND sync_failed_reason IS NULL AND ") +
                                   kStampMatches,
                               session_id, stamp.uploaded_at, stamp.file_size, stamp.processed_at,
                               stamp.core_metrics_processed_at, stamp.assessment_completed_at);
    if (row) return true;
    // No matching row is an ordinary "no", told apart from a real failure by its exact text.
    if (row.error() == kNoRowsError) return false;
    return std::unexpected(row.error());
}

// Setting the reason is enough to move the row from the candidates to the failed list;
// synced_to_server is left as it was.
Status set_sync_failed_reason(std::string_view session_id, std::string_view reason) {
    auto changed = execute_locked("UPDATE main.agent_sessions SET sync_failed_reason = ? WHERE session_id = ?", reason,
                                  session_id);
    if (!changed) return std::unexpected(changed.error());
    log_info(fmt::format("✗ Marked session {} as sync failed: {}", session_id, reason));
    return {};
}

Status retry_failed_session(std::string_view id) {
    // The key is the row's own id, not the session_id used when marking. The reason is tested in
    // the WHERE clause, so retrying the same row twice fails the second time, as it is no longer
    // in the failed state.
    auto changed = execute_locked("UPDATE main.agent_sessions SET sync_failed_reason = NULL, synced_to_server = 0 "
                                  "WHERE id = ? AND sync_failed_reason IS NOT NULL",
                                  id);
    if (!changed) return fail("Failed to retry item: " + changed.error());
    if (*changed == 0) return fail("Item not found or not in failed state");
    log_info(fmt::format("✓ Retrying session {}", id));
    return {};
}

// Deletes the row whatever its state, failed or not; the transcript file is not touched.
Status remove_session(std::string_view id) {
    auto changed = execute_locked("DELETE FROM main.agent_sessions WHERE id = ?", id);
    if (!changed) return fail("Failed to remove item: " + changed.error());
    if (*changed == 0) return fail("Item not found in database");
    log_info(fmt::format("✓ Removed session {} from database", id));
    return {};
}

// Unlike the retry of a single row, finding no failed session counts as success.
Status retry_all_failed_sessions() {
    auto changed = execute_locked("UPDATE main.agent_sessions SET sync_failed_reason = NULL, synced_to_server = 0 "
                                  "WHERE sync_failed_reason IS NOT NULL");
    if (!changed) return fail("Failed to retry failed sessions: " + changed.error());
    log_info("✓ Retrying all failed sessions");
    return {};
}

Status clear_failed_sessions() {
    // Deletes the rows themselves and not just their failure mark, so these sessions cannot be
    // retried from the queue afterwards.
    auto changed = execute_locked("DELETE FROM main.agent_sessions WHERE sync_failed_reason IS NOT NULL");
    if (!changed) return fail("Failed to clear failed sessions: " + changed.error());
    log_info("✓ Cleared all failed sessions from database");
    return {};
}

}  // namespace sessalink::database
