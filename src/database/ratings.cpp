/*
 * Saves a session's quick rating and reads it back. A save looks for an assessment, updates its
 * rating or inserts a new one, then marks the session row, all under one connection lock and in
 * one transaction. The helpers neither lock nor commit: they work on the connection they are
 * handed and leave both to the caller.
 */
#include "database/ratings.h"

#include <fmt/format.h>

#include "database/connection.h"
#include "logs/logging.h"
#include "platform/uuid.h"

namespace sessalink::database {

namespace {

std::optional<std::string> existing_assessment_id(Connection& connection, std::string_view session_id) {
    auto row = query_first_row(connection, "SELECT id FROM main.session_assessments WHERE session_id = ?", session_id);
    if (!row) return std::nullopt;
    auto id = row->text(0);
    return id ? std::optional(*id) : std::nullopt;
}

// The provider is copied from the session row, so a session that does not exist ends here with the
// no-rows error and nothing is inserted.
Status create_rating(Connection& connection, std::string_view session_id, std::string_view rating, int64_t now) {
    auto row = query_first_row(connection, "SELECT provider FROM main.agent_sessions WHERE session_id = ?", session_id);
    if (!row) return std::unexpected(row.error());
    auto provider = row->text(0);
    if (!provider) return std::unexpected(provider.error());
    // completed_at and created_at take the same `now`, which the caller also writes to the session
    // row, so the three times agree.
    auto inserted = execute(connection,
                            "INSERT INTO main.session_assessments (id, session_id, provider, responses, rating, "
                            "completed_at, created_at) VALUES (?, ?, ?, '{}', ?, ?, ?)",
                            platform::uuid_v4(), session_id, *provider, rating, now, now);
    if (!inserted) return std::unexpected(inserted.error());
    (void)write_provider_log("database", "INFO", fmt::format("✓ Created rating for session {}: {}", session_id, rating));
    return {};
}

// Changes the rating column alone: responses, completed_at and created_at keep their earlier
// values, so answers already stored stay in place.
Status update_rating(Connection& connection, const std::string& assessment_id, std::string_view session_id,
                     std::string_view rating) {
    auto updated = execute(connection, "UPDATE main.session_assessments SET rating = ? WHERE id = ?", rating,
                           assessment_id);
    if (!updated) return std::unexpected(updated.error());
    (void)write_provider_log("database", "DEBUG", fmt::format("↻ Updated rating for session {}: {}", session_id, rating));
    return {};
}

}  // namespace

Status save_quick_rating(std::string_view session_id, std::string_view rating) {
    (void)write_provider_log("database", "INFO", fmt::format("Quick rating session {} with {}", session_id, rating));
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    Connection& connection = lock->connection();
    const int64_t now = now_ms();

    auto transaction = Transaction::begin(connection);
    if (!transaction) return std::unexpected(transaction.error());
    const auto existing = existing_assessment_id(connection, session_id);
    (void)write_provider_log("database", "DEBUG",
                             "Existing assessment: " + (existing ? "Some(\"" + *existing + "\")" : std::string("None")));
    auto written = existing ? update_rating(connection, *existing, session_id, rating)
                            : create_rating(connection, session_id, rating, now);
    if (!written) return written;
    // Runs after an insert and an update alike; clearing synced_to_server makes a session that was
    // already synced count as unsynced once it is rated again.
    auto marked = execute(connection,
                          "UPDATE main.agent_sessions SET assessment_status = 'rating_only', assessment_completed_at = ?, "
                          "synced_to_server = 0 WHERE session_id = ?",
                          now, session_id);
    if (!marked) return std::unexpected(marked.error());
    if (auto committed = transaction->commit(); !committed) return committed;
    // Sent only once the commit has succeeded, so no event announces a rating that was not stored.
    emit_event("session-updated", session_id);
    return {};
}

Result<std::optional<std::string>> query_session_rating(std::string_view session_id) {
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    auto row = query_first_row(lock->connection(), "SELECT rating FROM main.session_assessments WHERE session_id = ?",
                               session_id);
    if (!row) {
        // Having no assessment is an ordinary answer, told from a real failure by comparing the
        // error with kNoRowsError; a NULL rating does have a row and goes through optional_text
        // instead.
        if (row.error() == kNoRowsError) return std::optional<std::string>();
        return std::unexpected(row.error());
    }
    return row->optional_text(0);
}

}  // namespace sessalink::database
