#include "database/page_write_checks.h"

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace sessalink::database {

namespace {

// What the application's reads take in a column (they fail on anything else).
enum class Holds { text, text_or_null, integer, integer_or_null };

struct CheckedColumn {
    std::string_view table;
    std::string_view column;
    Holds holds;
};

// The columns the session saver, the project list, the upload and the ratings read, as they read
// them. Metrics rows are left out: a metrics row that cannot be read is sent as no metrics.
constexpr std::array kCheckedColumns = std::to_array<CheckedColumn>({
    {"projects", "id", Holds::text},
    {"projects", "name", Holds::text},
    {"projects", "github_repo", Holds::text_or_null},
    {"projects", "cwd", Holds::text},
    {"projects", "type", Holds::text},
    {"projects", "created_at", Holds::integer},
    {"projects", "updated_at", Holds::integer},
    {"agent_sessions", "id", Holds::text},
    {"agent_sessions", "provider", Holds::text},
    {"agent_sessions", "project_name", Holds::text},
    {"agent_sessions", "session_id", Holds::text},
    {"agent_sessions", "file_name", Holds::text},
    {"agent_sessions", "file_path", Holds::text},
    {"agent_sessions", "file_size", Holds::integer},
    {"agent_sessions", "cwd", Holds::text_or_null},
    {"agent_sessions", "session_start_time", Holds::integer_or_null},
    {"agent_sessions", "session_end_time", Holds::integer_or_null},
    {"agent_sessions", "duration_ms", Holds::integer_or_null},
    {"agent_sessions", "processing_status", Holds::text},
    {"agent_sessions", "queued_at", Holds::integer_or_null},
    {"agent_sessions", "processed_at", Holds::integer_or_null},
    {"agent_sessions", "core_metrics_status", Holds::text_or_null},
    {"agent_sessions", "core_metrics_processed_at", Holds::integer_or_null},
    {"agent_sessions", "assessment_status", Holds::text},
    {"agent_sessions", "assessment_completed_at", Holds::integer_or_null},
    {"agent_sessions", "ai_model_summary", Holds::text_or_null},
    {"agent_sessions", "ai_model_quality_score", Holds::integer_or_null},
    {"agent_sessions", "ai_model_metadata", Holds::text_or_null},
    {"agent_sessions", "ai_model_phase_analysis", Holds::text_or_null},
    {"agent_sessions", "git_branch", Holds::text_or_null},
    {"agent_sessions", "first_commit_hash", Holds::text_or_null},
    {"agent_sessions", "latest_commit_hash", Holds::text_or_null},
    {"agent_sessions", "uploaded_at", Holds::integer},
    {"agent_sessions", "sync_failed_reason", Holds::text_or_null},
    {"session_assessments", "id", Holds::text},
    {"session_assessments", "rating", Holds::text_or_null},
});

std::string_view accepted_types(Holds holds) {
    switch (holds) {
        case Holds::text: return "'text'";
        case Holds::text_or_null: return "'text', 'null'";
        case Holds::integer: return "'integer'";
        case Holds::integer_or_null: return "'integer', 'null'";
    }
    return "";
}

std::string_view worded(Holds holds) {
    switch (holds) {
        case Holds::text: return "text";
        case Holds::text_or_null: return "text or NULL";
        case Holds::integer: return "an integer";
        case Holds::integer_or_null: return "an integer or NULL";
    }
    return "";
}

std::string refusal_of(const CheckedColumn& c, std::string_view changed) {
    return fmt::format("SELECT RAISE(ABORT, '{}.{} takes {} only: the application could not read the row otherwise') "
                       "WHERE {}typeof(NEW.{}) NOT IN ({});",
                       c.table, c.column, worded(c.holds), changed, c.column, accepted_types(c.holds));
}

// One trigger for the inserts and one for the updates of each table; an update checks only the
// columns it changes, which leaves a row as readable as it was.
std::string checks_of(std::string_view table) {
    std::string inserted;
    std::string updated;
    for (const CheckedColumn& c : kCheckedColumns) {
        if (c.table != table) continue;
        inserted += refusal_of(c, "");
        updated += refusal_of(c, fmt::format("NEW.{0} IS NOT OLD.{0} AND ", c.column));
    }
    return fmt::format("CREATE TEMP TRIGGER page_check_{0}_insert BEFORE INSERT ON main.{0} BEGIN {1} END;\n"
                       "CREATE TEMP TRIGGER page_check_{0}_update BEFORE UPDATE ON main.{0} BEGIN {2} END;\n",
                       table, inserted, updated);
}

}  // namespace

Status add_page_write_checks(Connection& connection) {
    // One transaction of the temporary schema, not one for each trigger.
    auto transaction = Transaction::begin(connection, TransactionMode::deferred);
    if (!transaction) return std::unexpected(transaction.error());
    std::string script;
    for (const std::string_view table : {"projects", "agent_sessions", "session_assessments"})
        script += checks_of(table);
    if (auto created = connection.execute_script(script); !created) return created;
    return transaction->commit();
}

}  // namespace sessalink::database
