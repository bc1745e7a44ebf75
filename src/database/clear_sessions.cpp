/*
 * Removes session rows together with their metrics rows, either all of them or those of one
 * provider, and reports how many of each there were. The two public functions differ only in the
 * SQL and bound values they pass to one shared routine, which counts both tables, deletes from
 * both and commits, in that order.
 */
#include "database/clear_sessions.h"

#include "database/connection.h"

namespace sessalink::database {
namespace {

// Reads the count from the first column of the query's first row. A column not stored as an
// integer counts as 0, while a failed query is passed on as an error.
template <typename... Values>
Result<int64_t> count_rows(Connection& connection, std::string_view sql, const Values&... values) {
    auto row = query_first_row(connection, sql, values...);
    if (!row) return std::unexpected(row.error());
    return row->storage_class(0) == StorageClass::Integer ? row->raw_integer(0) : 0;
}

// Counts, then deletes, under one holding of the lock and one transaction, so that a failure
// part-way leaves both tables as they were and the counts match what was removed.
template <typename... Values>
Result<ClearedCounts> clear(std::string_view count_metrics, std::string_view count_sessions,
                            std::string_view delete_metrics, std::string_view delete_sessions, const Values&... values) {
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    Connection& connection = lock->connection();
    auto transaction = Transaction::begin(connection);
    if (!transaction) return std::unexpected(transaction.error());

    ClearedCounts counts;
    auto metrics = count_rows(connection, count_metrics, values...);
    if (!metrics) return std::unexpected(metrics.error());
    counts.metrics = *metrics;
    auto sessions = count_rows(connection, count_sessions, values...);
    if (!sessions) return std::unexpected(sessions.error());
    counts.sessions = *sessions;
    // Metrics go before sessions: for one provider, the metrics rows are found through the session
    // rows, so deleting the sessions first would leave their metrics behind.
    if (auto deleted = execute(connection, delete_metrics, values...); !deleted)
        return std::unexpected(deleted.error());
    if (auto deleted = execute(connection, delete_sessions, values...); !deleted)
        return std::unexpected(deleted.error());
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    return counts;
}

}  // namespace

Result<ClearedCounts> clear_all_sessions() {
    return clear("SELECT COUNT(*) as count FROM main.session_metrics",
                 "SELECT COUNT(*) as count FROM main.agent_sessions", "DELETE FROM main.session_metrics",
                 "DELETE FROM main.agent_sessions");
}

// The one bound id fills the single placeholder in each of the four statements.
Result<ClearedCounts> clear_provider_sessions(std::string_view provider_id) {
    return clear(
        "SELECT COUNT(*) as count FROM main.session_metrics sm JOIN main.agent_sessions s ON sm.session_id = s.session_id "
        "WHERE s.provider = ?",
        "SELECT COUNT(*) as count FROM main.agent_sessions WHERE provider = ?",
        "DELETE FROM main.session_metrics WHERE session_id IN (SELECT session_id FROM main.agent_sessions WHERE provider = ?)",
        "DELETE FROM main.agent_sessions WHERE provider = ?", provider_id);
}

}  // namespace sessalink::database
