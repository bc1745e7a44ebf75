#include "database/raw_sql.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "database/connection.h"
#include "database/utf8.h"
#include "platform/base64.h"

namespace sessalink::database {

namespace {

SqlValue to_sql_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::string: return value.get<std::string>();
        case Type::boolean: return int64_t{value.get<bool>() ? 1 : 0};
        case Type::number_integer: return value.get<int64_t>();
        case Type::number_unsigned: {
            const auto number = value.get<uint64_t>();
            if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(number);
            return static_cast<double>(number);
        }
        case Type::number_float: return value.get<double>();
        default: return nullptr;
    }
}

void bind_value(Statement& statement, int index, const SqlValue& value) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>) statement.bind(index, std::nullopt);
            else statement.bind(index, v);
        },
        value);
}

template <typename Json>
Json cell_to_json(const Statement& statement, int column) {
    switch (statement.storage_class(column)) {
        case StorageClass::Integer: return statement.raw_integer(column);
        case StorageClass::Real: {
            const double number = statement.raw_real(column);
            return std::isfinite(number) ? Json(number) : Json(nullptr);
        }
        case StorageClass::Text: return to_valid_utf8(statement.raw_text(column));
        case StorageClass::Blob: return platform::base64_encode(statement.raw_blob(column));
        case StorageClass::Null: return nullptr;
    }
    return nullptr;
}

constexpr std::string_view kOtherFilesRefused =
    "Attaching or detaching databases and VACUUM INTO are not allowed: SQL runs on the application database only";

// The page's SQL reaches the application database only: an ATTACH (which VACUUM INTO also makes
// for its target file) or a DETACH is refused. A plain VACUUM attaches a nameless temporary of
// its own, which stays allowed; a file name given as a parameter is not known yet (null).
int refuse_other_database_files(void* refused, int action, const char* file, const char*, const char*, const char*) {
    const bool other_file = action == SQLITE_ATTACH && !(file && *file == '\0');
    if (!other_file && action != SQLITE_DETACH) return SQLITE_OK;
    *static_cast<bool*>(refused) = true;
    return SQLITE_DENY;
}

// The authorizer for the length of one call; the engine consults it when it prepares and runs.
class PageSqlAuthorizer {
public:
    explicit PageSqlAuthorizer(Connection& connection) : connection_(connection) {
        sqlite3_set_authorizer(connection_.handle(), refuse_other_database_files, &refused_);
    }
    ~PageSqlAuthorizer() { sqlite3_set_authorizer(connection_.handle(), nullptr, nullptr); }
    PageSqlAuthorizer(const PageSqlAuthorizer&) = delete;
    PageSqlAuthorizer& operator=(const PageSqlAuthorizer&) = delete;

    // The engine's "not authorized" said plainly.
    std::string explained(std::string error) const { return refused_ ? std::string(kOtherFilesRefused) : error; }

private:
    Connection& connection_;
    bool refused_ = false;
};

Result<Statement> prepare_reporting_offset(Connection& connection, std::string_view sql) {
    auto statement = connection.prepare(sql);
    if (statement) return statement;
    const int offset = sqlite3_error_offset(connection.handle());
    if (offset < 0) return statement;
    return fail(fmt::format("{} in {} at offset {}", statement.error(), sql, offset));
}

}  // namespace

std::vector<SqlValue> json_params_to_sql(const std::vector<nlohmann::json>& params) {
    std::vector<SqlValue> values;
    values.reserve(params.size());
    for (const auto& param : params) values.push_back(to_sql_value(param));
    return values;
}

nlohmann::json row_to_json(const Statement& statement) {
    auto row = nlohmann::json::object();
    for (int column = 0; column < statement.column_count(); ++column) {
        row[statement.column_name(column)] = cell_to_json<nlohmann::json>(statement, column);
    }
    return row;
}

namespace {

// Runs the page's statement, handing each result row to `on_row`.
template <typename OnRow>
Status for_each_row(std::string_view sql, const std::vector<nlohmann::json>& params, OnRow on_row) {
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    const PageSqlAuthorizer authorizer(lock->connection());
    auto statement = prepare_reporting_offset(lock->connection(), sql);
    if (!statement) return fail(authorizer.explained(statement.error()));

    const auto values = json_params_to_sql(params);
    const auto needed = static_cast<size_t>(statement->parameter_count());
    if (values.size() != needed) {
        const size_t given = std::min(values.size(), needed + 1);
        return fail(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", given, needed));
    }
    for (size_t i = 0; i < values.size(); ++i) bind_value(*statement, static_cast<int>(i + 1), values[i]);

    for (;;) {
        auto row = statement->step();
        if (!row) return fail(authorizer.explained(row.error()));
        if (!*row) return {};
        on_row(*statement);
    }
}

// The columns of a row in the byte order of their names; of a repeated name, the later column.
std::vector<std::pair<std::string, int>> columns_by_name(const Statement& statement) {
    std::map<std::string, int> last;
    for (int column = 0; column < statement.column_count(); ++column) last[statement.column_name(column)] = column;
    return {last.begin(), last.end()};
}

}  // namespace

Result<std::vector<nlohmann::json>> run_sql(std::string_view sql, const std::vector<nlohmann::json>& params) {
    std::vector<nlohmann::json> rows;
    auto ran = for_each_row(sql, params, [&](const Statement& statement) { rows.push_back(row_to_json(statement)); });
    if (!ran) return std::unexpected(ran.error());
    return rows;
}

Status run_sql_into(std::string_view sql, const std::vector<nlohmann::json>& params, nlohmann::ordered_json& rows) {
    rows = nlohmann::ordered_json::array();
    std::vector<std::pair<std::string, int>> columns;
    return for_each_row(sql, params, [&](const Statement& statement) {
        if (columns.empty()) columns = columns_by_name(statement);
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        // The names are unique already: appended without the member search of emplace.
        auto& members = static_cast<std::vector<std::pair<const std::string, nlohmann::ordered_json>>&>(
            row.get_ref<nlohmann::ordered_json::object_t&>());
        members.reserve(columns.size());
        for (const auto& [name, column] : columns)
            members.emplace_back(name, cell_to_json<nlohmann::ordered_json>(statement, column));
        rows.push_back(std::move(row));
    });
}

}  // namespace sessalink::database
