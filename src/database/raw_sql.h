#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database/sqlite.h"
#include "platform/result.h"

namespace sessalink::database {

using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

// Strings as text, integral numbers within the signed 64-bit range as integers, other numbers as
// reals, booleans as 1/0, everything else as NULL.
std::vector<SqlValue> json_params_to_sql(const std::vector<nlohmann::json>& params);

// The current row as an object keyed by column name (a repeated name keeps the later column).
nlohmann::json row_to_json(const Statement& statement);

// How long one statement may run and how large its reply may grow (counted as the JSON text of
// its rows, near enough; no text or blob value may pass it either).
struct SqlLimits {
    std::chrono::milliseconds time = std::chrono::seconds(5);
    std::size_t reply_bytes = std::size_t{64} << 20;
};

// Runs the first statement of `sql` with positional parameters on a page connection of its own
// (`take_page_connection`) and gives every result row. The call is one unit: transaction
// statements, PRAGMAs that change a setting, other database files, fts3_tokenizer(), TEMP objects,
// schema changes and writes to the migration history are refused, and nothing it did stays
// uncommitted. A write waits while a native write that has waited half a second for the write lock
// waits, and lets go of the lock within four seconds of taking it.
Result<std::vector<nlohmann::json>> run_sql(std::string_view sql, const std::vector<nlohmann::json>& params,
                                            const SqlLimits& limits = {});

// The same rows as `run_sql`, each built straight into `rows` as an object whose members keep the
// byte order of their names, without a keyed tree in between (a list of thousands of sessions
// would otherwise be built twice).
Status run_sql_into(std::string_view sql, const std::vector<nlohmann::json>& params, nlohmann::ordered_json& rows,
                    const SqlLimits& limits = {});

}  // namespace sessalink::database
