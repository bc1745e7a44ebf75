#include "database/raw_sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/connection.h"
#include "database/linear_functions.h"
#include "database/lock_turns.h"
#include "platform/base64.h"
#include "platform/memory.h"
#include "platform/utf8_text.h"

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
            if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return static_cast<int64_t>(number);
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
        case StorageClass::Text: return platform::to_valid_utf8(statement.raw_text(column));
        case StorageClass::Blob: return platform::base64_encode(statement.raw_blob(column));
        case StorageClass::Null: return nullptr;
    }
    return nullptr;
}

constexpr std::string_view kOtherFilesRefused =
    "Attaching or detaching databases and VACUUM INTO are not allowed: SQL runs on the application database only";
constexpr std::string_view kTransactionRefused =
    "Transaction statements (BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE) are not allowed: each SQL call commits "
    "on its own";
constexpr std::string_view kTokenizerRefused =
    "The function fts3_tokenizer is not allowed: it hands out and takes raw memory addresses";
constexpr std::string_view kPatchRefused =
    "The function json_patch is not allowed: its time grows with the product of its two objects' sizes, in one "
    "step no time limit can end";

constexpr std::string_view kTempObjectsRefused =
    "TEMP tables, views, indexes and triggers are not allowed: they would hide the application's tables for every "
    "later query";
constexpr std::string_view kSchemaChangeRefused =
    "Creating, altering or dropping tables, views, indexes and triggers is not allowed: the application's schema "
    "changes only through its migrations";
constexpr std::string_view kHistoryWriteRefused =
    "Writing schema_history is not allowed: it records the migrations the application applied";

// PRAGMAs whose argument names what they read (a table, an index) or bounds their report; any
// other PRAGMA given a value changes a setting of the connection or of the database's storage.
constexpr std::array<const char*, 10> kReadingPragmas{
    "table_info", "table_xinfo",      "table_list",        "index_info",      "index_xinfo",
    "index_list", "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check",
};

bool is_reading_pragma(const char* name) {
    return std::ranges::any_of(kReadingPragmas, [&](const char* reading) { return sqlite3_stricmp(name, reading) == 0; });
}

// Why the engine must not carry out this part of a page statement, or nothing when it may. A
// transaction, a schema change or a write of the history is refused in the statement itself
// (`prepared`: the page's own statement is ready), not in what the engine runs within it (VACUUM
// copies the database, schema and history included, in a transaction of its own).
std::optional<std::string> refusal(int action, const char* first, const char* second, const char* database,
                                   bool prepared) {
    switch (action) {
        // A plain VACUUM attaches a nameless temporary of its own while it runs, which stays
        // allowed; the page's own ATTACH of any name, even a nameless or in-memory one, would stay
        // on the pooled connection for the later calls.
        case SQLITE_ATTACH:
            if (prepared && first && *first == '\0') return std::nullopt;
            return std::string(kOtherFilesRefused);
        case SQLITE_DETACH: return std::string(kOtherFilesRefused);
        // A transaction left open would hold every later native write uncommitted.
        case SQLITE_TRANSACTION:
        case SQLITE_SAVEPOINT:
            if (prepared) return std::nullopt;
            return std::string(kTransactionRefused);
        case SQLITE_PRAGMA:
            if (!second || is_reading_pragma(first)) return std::nullopt;
            return fmt::format(
                "PRAGMA {} with a value is not allowed: SQL cannot change the connection or the database's storage",
                first);
        case SQLITE_FUNCTION:
            if (second && sqlite3_stricmp(second, "fts3_tokenizer") == 0) return std::string(kTokenizerRefused);
            if (second && sqlite3_stricmp(second, "json_patch") == 0) return std::string(kPatchRefused);
            return std::nullopt;
        case SQLITE_CREATE_TEMP_TABLE:
        case SQLITE_CREATE_TEMP_VIEW:
        case SQLITE_CREATE_TEMP_INDEX:
        case SQLITE_CREATE_TEMP_TRIGGER: return std::string(kTempObjectsRefused);
        // A dropped table or unique index, or a trigger that raises, breaks the native saves for
        // good; a new table or index would be dropped or clash with the next migration.
        case SQLITE_CREATE_TABLE:
        case SQLITE_CREATE_INDEX:
        case SQLITE_CREATE_TRIGGER:
        case SQLITE_CREATE_VIEW:
        case SQLITE_CREATE_VTABLE:
        case SQLITE_ALTER_TABLE:
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_INDEX:
        case SQLITE_DROP_TRIGGER:
        case SQLITE_DROP_VIEW:
        case SQLITE_DROP_VTABLE:
        case SQLITE_DROP_TEMP_TABLE:
        case SQLITE_DROP_TEMP_INDEX:
        case SQLITE_DROP_TEMP_TRIGGER:
        case SQLITE_DROP_TEMP_VIEW:
            if (prepared) return std::nullopt;
            if (database && sqlite3_stricmp(database, "temp") == 0) return std::string(kTempObjectsRefused);
            return std::string(kSchemaChangeRefused);
        // A changed or missing history stops the next start. (VACUUM copies it.)
        case SQLITE_INSERT:
        case SQLITE_UPDATE:
        case SQLITE_DELETE:
            if (prepared || !first || sqlite3_stricmp(first, "schema_history") != 0) return std::nullopt;
            return std::string(kHistoryWriteRefused);
        default: return std::nullopt;
    }
}

// The authorizer for the length of one call; the engine consults it when it prepares and runs.
class PageSqlAuthorizer {
public:
    explicit PageSqlAuthorizer(Connection& connection) : db_(connection.handle()) {
        sqlite3_set_authorizer(db_, authorize, this);
    }
    ~PageSqlAuthorizer() { sqlite3_set_authorizer(db_, nullptr, nullptr); }
    PageSqlAuthorizer(const PageSqlAuthorizer&) = delete;
    PageSqlAuthorizer& operator=(const PageSqlAuthorizer&) = delete;

    // From here on the engine runs the page's prepared statement.
    void prepared() { prepared_ = true; }

    // The engine's "not authorized" said plainly.
    std::string explained(const std::string& error) const { return refused_ ? *refused_ : error; }

private:
    static int authorize(void* context, int action, const char* first, const char* second, const char* database,
                         const char*) {
        auto& self = *static_cast<PageSqlAuthorizer*>(context);
        auto reason = refusal(action, first, second, database, self.prepared_);
        if (!reason) return SQLITE_OK;
        if (!self.refused_) self.refused_ = std::move(reason);
        return SQLITE_DENY;
    }

    sqlite3* db_;
    bool prepared_ = false;
    std::optional<std::string> refused_;
};

std::string mebibytes(std::size_t bytes) { return fmt::format("{:g} MiB", static_cast<double>(bytes) / (1 << 20)); }

std::string ran_too_long(std::chrono::milliseconds limit) {
    const std::chrono::duration<double> seconds = limit;
    return fmt::format("Query interrupted: it ran longer than {:g} s", seconds.count());
}

// A page write lets go of the database's write lock within this time of taking it: a native write
// that waited half a second goes first after it (lock_turns.h), and gives up only after five.
constexpr std::chrono::milliseconds kLongestPageWriteHold{4000};

// The clock and the value-size limit of one statement, up to its end; for a write, also how long
// it holds the write lock.
class PageSqlBounds {
public:
    PageSqlBounds(Connection& connection, const SqlLimits& limits, std::chrono::steady_clock::time_point deadline,
                  bool writes)
        : db_(connection.handle()),
          limits_(limits),
          deadline_(deadline),
          writes_(writes),
          previous_length_(sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, length_limit(limits))) {
        sqlite3_progress_handler(db_, kStepsPerCheck, should_stop, this);
    }
    ~PageSqlBounds() {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, previous_length_);
    }
    PageSqlBounds(const PageSqlBounds&) = delete;
    PageSqlBounds& operator=(const PageSqlBounds&) = delete;

    // The engine's "interrupted" and "string or blob too big" said plainly.
    std::string explained(std::string error) const {
        if (stopped_) return *stopped_;
        if ((sqlite3_extended_errcode(db_) & 0xff) == SQLITE_TOOBIG)
            return fmt::format("Query result too large: a text or blob value passes {}", mebibytes(limits_.reply_bytes));
        return error;
    }

private:
    // Often enough that a row of a few steps that each build a long text is checked every row or
    // two; a tight loop of cheap steps runs about a tenth slower for it.
    static constexpr int kStepsPerCheck = 10;

    static int length_limit(const SqlLimits& limits) {
        return static_cast<int>(std::min<std::size_t>(limits.reply_bytes, std::numeric_limits<int>::max()));
    }

    static int should_stop(void* context) {
        auto& self = *static_cast<PageSqlBounds*>(context);
        if (page_query_interrupted()) {
            self.stopped_ = "Query interrupted: the application is stopping";
        } else if (std::chrono::steady_clock::now() >= self.deadline_) {
            self.stopped_ = ran_too_long(self.limits_.time);
        } else if (self.writes_ && self.held_too_long()) {
            self.stopped_ = "Query interrupted: it held the database's write lock longer than 4 s, which the "
                            "application's own writes wait for";
        }
        return self.stopped_ ? 1 : 0;
    }

    // The lock is taken at the first step, or once this thread's last wait for it ended.
    bool held_too_long() const {
        const auto taken = std::max(started_, lock_wait_ended_at());
        return std::chrono::steady_clock::now() >= taken + kLongestPageWriteHold;
    }

    sqlite3* db_;
    SqlLimits limits_;
    std::chrono::steady_clock::time_point deadline_;
    bool writes_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    int previous_length_;
    std::optional<std::string> stopped_;
    const SearchStopCheck search_stop_{should_stop, this};
};

// A transaction still open when the call ends is rolled back before the connection is given back:
// it would keep the write lock from every native write, and the next page statement would run in it.
class EndsAsOneUnit {
public:
    explicit EndsAsOneUnit(Connection& connection) : connection_(connection) {}
    ~EndsAsOneUnit() {
        if (!sqlite3_get_autocommit(connection_.handle())) (void)connection_.execute_script("ROLLBACK");
    }
    EndsAsOneUnit(const EndsAsOneUnit&) = delete;
    EndsAsOneUnit& operator=(const EndsAsOneUnit&) = delete;

private:
    Connection& connection_;
};

// The reply's size as its rows come, counted as JSON text near enough to bound it.
class ReplySize {
public:
    explicit ReplySize(std::size_t limit) : limit_(limit) {}

    // False once the reply with this row passes the limit.
    bool add(const Statement& statement) {
        if (rows_++ == 0) names_ = names_bytes(statement);
        bytes_ += 2 + names_;
        for (int column = 0; column < statement.column_count(); ++column) bytes_ += value_bytes(statement, column);
        return bytes_ <= limit_;
    }

    std::string too_large() const {
        return fmt::format("Query result too large: its rows pass {} at row {}; select fewer rows (LIMIT and OFFSET) "
                           "or columns",
                           mebibytes(limit_), rows_);
    }

private:
    static std::size_t names_bytes(const Statement& statement) {
        std::size_t bytes = 0;
        for (int column = 0; column < statement.column_count(); ++column)
            bytes += statement.column_name(column).size() + 4;
        return bytes;
    }

    // A text as the reply will carry it: quotes, backslashes and control characters escaped, and
    // each byte of invalid UTF-8 at most a three-byte U+FFFD. Counted on its bytes alone, a text
    // of NULs would reach the page six times as large.
    static std::size_t json_text_bytes(std::string_view text) {
        const bool valid = platform::is_valid_utf8(text);
        std::size_t bytes = 2;
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' ||
                byte == '\t')
                bytes += 2;
            else if (byte < 0x20) bytes += 6;
            else if (byte >= 0x80 && !valid) bytes += 3;
            else bytes += 1;
        }
        return bytes;
    }

    static std::size_t value_bytes(const Statement& statement, int column) {
        switch (statement.storage_class(column)) {
            case StorageClass::Text: return json_text_bytes(statement.raw_text(column));
            case StorageClass::Blob: return (statement.byte_size(column) + 2) / 3 * 4 + 2;
            case StorageClass::Null: return 4;
            default: return 20;  // the longest 64-bit number
        }
    }

    std::size_t limit_;
    std::size_t rows_ = 0;
    std::size_t names_ = 0;
    std::size_t bytes_ = 0;
};

// A write starts only while no native write waits for the lock, which then goes first.
Status start_write(PageConnection& page, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit) {
    if (auto counted = page.count_as_write(deadline); !counted) return counted;
    if (!wait_while_native_writes_wait(deadline)) return fail(ran_too_long(limit));
    return {};
}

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
Status for_each_row(std::string_view sql, const std::vector<nlohmann::json>& params, const SqlLimits& limits,
                    OnRow on_row) {
    auto page = take_page_connection();
    if (!page) return std::unexpected(page.error());
    Connection& connection = page->connection();
    const EndsAsOneUnit unit(connection);
    PageSqlAuthorizer authorizer(connection);
    auto statement = prepare_reporting_offset(connection, sql);
    if (!statement) return fail(authorizer.explained(statement.error()));
    authorizer.prepared();

    const auto values = json_params_to_sql(params);
    const auto needed = static_cast<size_t>(statement->parameter_count());
    if (values.size() != needed) {
        const size_t given = std::min(values.size(), needed + 1);
        return fail(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", given, needed));
    }
    for (size_t i = 0; i < values.size(); ++i) bind_value(*statement, static_cast<int>(i + 1), values[i]);

    const bool writes = !statement->read_only();
    // Bounded after binding: a parameter over the value-size limit would be bound as NULL.
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    if (writes) {
        if (auto started = start_write(*page, deadline, limits.time); !started) return started;
    }
    const PageSqlBounds bounds(connection, limits, deadline, writes);
    ReplySize reply(limits.reply_bytes);
    for (;;) {
        auto row = statement->step();
        if (!row) return fail(bounds.explained(authorizer.explained(row.error())));
        if (!*row) return {};
        if (!reply.add(*statement)) return fail(reply.too_large());
        on_row(*statement);
    }
}

// Rows read before a failure are dropped, and the memory they took goes back to the system.
template <typename Rows>
void drop(Rows& rows) {
    if (rows.empty()) return;
    rows = Rows();
    platform::release_free_memory();
}

// The columns of a row in the byte order of their names; of a repeated name, the later column.
std::vector<std::pair<std::string, int>> columns_by_name(const Statement& statement) {
    std::map<std::string, int> last;
    for (int column = 0; column < statement.column_count(); ++column) last[statement.column_name(column)] = column;
    return {last.begin(), last.end()};
}

}  // namespace

Result<std::vector<nlohmann::json>> run_sql(std::string_view sql, const std::vector<nlohmann::json>& params,
                                            const SqlLimits& limits) {
    std::vector<nlohmann::json> rows;
    auto ran = for_each_row(sql, params, limits,
                            [&](const Statement& statement) { rows.push_back(row_to_json(statement)); });
    if (!ran) {
        drop(rows);
        return std::unexpected(ran.error());
    }
    return rows;
}

Status run_sql_into(std::string_view sql, const std::vector<nlohmann::json>& params, nlohmann::ordered_json& rows,
                    const SqlLimits& limits) {
    rows = nlohmann::ordered_json::array();
    std::vector<std::pair<std::string, int>> columns;
    auto ran = for_each_row(sql, params, limits, [&](const Statement& statement) {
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
    if (!ran) drop(rows);
    return ran;
}

}  // namespace sessalink::database
