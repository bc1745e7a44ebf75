#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/sqlite.h"
#include "platform/result.h"

namespace sessalink::database {

using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

// Strings as text, integral numbers within the signed 64-bit range as integers, other numbers as
// reals, booleans as 1/0, everything else as NULL.
std::vector<SqlValue> json_params_to_sql(const std::vector<nlohmann::json>& params);

// The current row as an object keyed by column name (a repeated name keeps the later column).
nlohmann::json row_to_json(const Statement& statement);

// Runs the first statement of `sql` with positional parameters on the shared connection and gives
// every result row.
Result<std::vector<nlohmann::json>> run_sql(std::string_view sql, const std::vector<nlohmann::json>& params);

// The same rows as `run_sql`, each built straight into `rows` as an object whose members keep the
// byte order of their names, without a keyed tree in between (a list of thousands of sessions
// would otherwise be built twice).
Status run_sql_into(std::string_view sql, const std::vector<nlohmann::json>& params, nlohmann::ordered_json& rows);

}  // namespace sessalink::database
