/*
 * Wraps the SQLite C API in owning, move-only types and turns failed opens, prepares and steps
 * into Result errors. The three ways to open a connection meet in one setup step; the connection
 * then gives out statements, either freshly prepared or lent from a cache keyed by SQL text. A
 * statement is bound, stepped and read cell by cell, where the strict reads check the storage
 * class before fetching the value. Transactions send their BEGIN and COMMIT text through the same
 * cache and undo themselves when dropped uncommitted. With no engine mutex, a connection and its
 * statements must not be used by two threads at once.
 */
#include "database/sqlite.h"

#include <sqlite3.h>

#include <chrono>
#include <unordered_map>

#include <fmt/format.h>

#include "database/linear_functions.h"
#include "database/lock_turns.h"
#include "platform/utf8_text.h"

namespace sessalink::database {

namespace {

using platform::is_valid_utf8;

constexpr int kBusyTimeoutMs = 5000;

std::string_view storage_class_name(StorageClass kind) {
    switch (kind) {
        case StorageClass::Integer: return "INTEGER";
        case StorageClass::Real: return "REAL";
        case StorageClass::Text: return "TEXT";
        case StorageClass::Blob: return "BLOB";
        case StorageClass::Null: return "NULL";
    }
    return "NULL";
}

bool is_unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// A "file:" URI (with an empty authority for an absolute path) whose path has every other byte
// percent-encoded, so that "?", "#" and "%" in a folder name stay part of the path.
std::string read_only_uri(std::string_view path) {
    std::string uri = path.starts_with('/') ? "file://" : "file:";
    for (const char c : path) {
        // A plain char may be signed, and a negative value would be printed with a minus sign;
        // unsigned, the two bytes of "é" give "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(c)) {
            uri += c;
        } else {
            uri += fmt::format("%{:02X}", byte);
        }
    }
    return uri + "?mode=ro";
}

// The savepoint name must match the one in commit and in the destructor. Savepoints may share it
// when nested, as SQLite picks the innermost of that name.
std::string_view begin_statement(TransactionMode mode) {
    switch (mode) {
        case TransactionMode::deferred: return "BEGIN";
        case TransactionMode::immediate: return "BEGIN IMMEDIATE";
        case TransactionMode::savepoint: return "SAVEPOINT nested";
    }
    return "BEGIN";
}

}  // namespace

// The v2 close accepts statements that are still open and puts off the real close until the last
// is finalised, so a Statement may outlive its Connection.
void Connection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Result<Connection> Connection::open_with(const char* name, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name, &db, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // Takes ownership before the result is checked, because SQLite usually gives a handle even for
    // a failed open and that handle must be closed too.
    Connection connection(db);
    if (rc != SQLITE_OK) {
        return fail(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The two-argument fts3_tokenizer() registers any address as a tokenizer, which the next FTS
    // table then calls into; off here, it stays off for SQL that triggers and views run too.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    use_linear_text_search(db);
    return connection;
}

Result<Connection> Connection::open(const std::filesystem::path& file) {
    return open_with(file.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Result<Connection> Connection::open_existing(const std::filesystem::path& file) {
    return open_with(file.c_str(), SQLITE_OPEN_READWRITE);
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& file) {
    const std::string& path = file.native();
    // A NUL would be encoded as "%00", and SQLite's URI parser drops the rest of the path after
    // it, so a shorter path would be opened.
    if (path.find('\0') != std::string::npos) return fail("path contains a NUL character");
    if (!is_valid_utf8(path)) return fail("path is not valid UTF-8");
    return open_with(read_only_uri(path).c_str(), SQLITE_OPEN_READONLY);
}

Status Connection::execute_script(std::string_view sql) {
    const std::string script(sql);
    char* message = nullptr;
    const int ran = sqlite3_exec(db_.get(), script.c_str(), nullptr, nullptr, &message);
    // Called before the result is looked at, so that a script that failed waiting for a lock
    // reports the end of its wait too.
    lock_wait_ended();
    if (ran != SQLITE_OK) {
        std::string error = message ? message : error_message();
        sqlite3_free(message);
        return fail(std::move(error));
    }
    return {};
}

// Loans point straight at the statements in this map. That holds because an unordered_map never
// moves its elements when it grows, and because nothing is erased while the connection lives.
struct Connection::KeptStatements {
    static constexpr std::size_t kLimit = 64;
    std::unordered_map<std::string, Statement> by_sql;
};

void Connection::KeptStatementsDeleter::operator()(KeptStatements* kept) const { delete kept; }

Connection::Connection(sqlite3* db) : db_(db), kept_(new KeptStatements) {}

Result<ReusedStatement> Connection::reuse(std::string_view sql) {
    const std::string key(sql);
    // Two loans of the same text share one statement, with its bindings and its current row, so
    // the first must end before the second is taken.
    if (auto found = kept_->by_sql.find(key); found != kept_->by_sql.end()) return ReusedStatement(found->second);
    auto prepared = prepare(sql);
    if (!prepared) return std::unexpected(prepared.error());
    // With 64 texts kept, the next new one is not stored: its loan owns the statement and
    // finalises it at the end.
    if (kept_->by_sql.size() >= KeptStatements::kLimit) return ReusedStatement(std::move(*prepared));
    return ReusedStatement(kept_->by_sql.emplace(key, std::move(*prepared)).first->second);
}

ReusedStatement::ReusedStatement(Statement&& own) : own_(std::move(own)), statement_(&*own_) {}

// A loan that owns its statement must point at the statement's new place inside this object; a
// loan of a kept one copies the pointer. The source's pointer is cleared so that its destructor
// leaves the statement alone.
ReusedStatement::ReusedStatement(ReusedStatement&& other) noexcept
    : own_(std::move(other.own_)), statement_(own_ ? &*own_ : other.statement_) {
    other.statement_ = nullptr;
}

ReusedStatement::~ReusedStatement() {
    if (!statement_) return;
    // A query left before its last row would keep its read lock without the reset. Bindings
    // survive a reset, so they are cleared separately, lest the next borrower run with old values.
    sqlite3_reset(statement_->statement_.get());
    sqlite3_clear_bindings(statement_->statement_.get());
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        return fail(error_message());
    }
    // Empty text or a lone comment compiles without an error but gives no statement.
    if (!statement) return fail("SQL text holds no statement");
    return Statement(statement, db_.get());
}

// Other kinds of statement leave the count alone, so after a BEGIN this is still the count of an
// earlier change.
int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }

std::string Connection::error_message() const { return sqlite3_errmsg(db_.get()); }

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

void Statement::bind(int index, int64_t value) { sqlite3_bind_int64(statement_.get(), index, value); }

void Statement::bind(int index, double value) { sqlite3_bind_double(statement_.get(), index, value); }

void Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end after the call. A view
    // with a null data pointer binds NULL, not empty text.
    sqlite3_bind_text64(statement_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::bind_blob(int index, std::string_view bytes) {
    sqlite3_bind_blob64(statement_.get(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

void Statement::bind(int index, std::nullopt_t) { sqlite3_bind_null(statement_.get(), index); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(statement_.get()); }

bool Statement::read_only() const { return sqlite3_stmt_readonly(statement_.get()) != 0; }

// Results carry only text, so the error is recognised by its start; SQLite may add a table name
// after it. A message with words put in front is no longer recognised.
bool is_busy_error(std::string_view message) {
    return message.starts_with(sqlite3_errstr(SQLITE_BUSY)) || message.starts_with(sqlite3_errstr(SQLITE_LOCKED));
}

Result<bool> Statement::step() {
    const int stepped = sqlite3_step(statement_.get());
    lock_wait_ended();
    switch (stepped) {
        case SQLITE_ROW: return true;
        case SQLITE_DONE: return false;
        default: return fail(sqlite3_errmsg(db_));
    }
}

Status Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
    }
}

std::size_t Statement::byte_size(int column) const {
    return static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column));
}

int Statement::column_count() const { return sqlite3_column_count(statement_.get()); }

std::string Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(statement_.get(), column);
    return name ? name : "";
}

// Ask this before a raw read: reading an INTEGER cell as text converts it, and SQLite leaves the
// reported type undefined after a conversion.
StorageClass Statement::storage_class(int column) const {
    switch (sqlite3_column_type(statement_.get(), column)) {
        case SQLITE_INTEGER: return StorageClass::Integer;
        case SQLITE_FLOAT: return StorageClass::Real;
        case SQLITE_TEXT: return StorageClass::Text;
        case SQLITE_BLOB: return StorageClass::Blob;
        default: return StorageClass::Null;
    }
}

std::string Statement::type_error(int column, std::string_view expected) const {
    return fmt::format("error reading column {} ({}): expected {}, found {}", column, column_name(column), expected,
                       storage_class_name(storage_class(column)));
}

Result<std::string> Statement::text(int column) const {
    if (storage_class(column) != StorageClass::Text) return fail(type_error(column, "TEXT"));
    return std::string(raw_text(column));
}

Result<int64_t> Statement::integer(int column) const {
    if (storage_class(column) != StorageClass::Integer) return fail(type_error(column, "INTEGER"));
    return raw_integer(column);
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
    if (storage_class(column) == StorageClass::Null) return std::optional<std::string>();
    auto value = text(column);
    if (!value) return fail(type_error(column, "TEXT or NULL"));
    return std::optional<std::string>(std::move(*value));
}

Result<std::optional<int64_t>> Statement::optional_integer(int column) const {
    if (storage_class(column) == StorageClass::Null) return std::optional<int64_t>();
    if (storage_class(column) != StorageClass::Integer) return fail(type_error(column, "INTEGER or NULL"));
    return std::optional<int64_t>(raw_integer(column));
}

Result<std::optional<double>> Statement::optional_real(int column) const {
    switch (storage_class(column)) {
        case StorageClass::Null: return std::optional<double>();
        // Whole numbers are widened, and beyond 2^53 they may be rounded.
        case StorageClass::Integer: return std::optional<double>(static_cast<double>(raw_integer(column)));
        case StorageClass::Real: return std::optional<double>(raw_real(column));
        default: return fail(type_error(column, "REAL, INTEGER or NULL"));
    }
}

std::string_view Statement::raw_text(int column) const {
    // The text is fetched before its size, since fetching may convert the cell and change its
    // length. The view lasts only until the statement steps, resets or converts the cell again,
    // which is why `text` returns a copy.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
    return {bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement_.get(), column))};
}

std::string_view Statement::raw_blob(int column) const {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_.get(), column));
    return {bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement_.get(), column))};
}

int64_t Statement::raw_integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }

double Statement::raw_real(int column) const { return sqlite3_column_double(statement_.get(), column); }

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Result<Transaction> Transaction::begin(Connection& connection, TransactionMode mode) {
    if (auto begun = execute(connection, begin_statement(mode)); !begun) return std::unexpected(begun.error());
    return Transaction(connection, mode);
}

Result<Transaction> Transaction::begin(Connection& connection) {
    // Autocommit is off exactly while a transaction is open, and SQLite refuses a BEGIN inside
    // one, so a nested write takes a savepoint instead.
    const bool nested = !sqlite3_get_autocommit(connection.handle());
    return begin(connection, nested ? TransactionMode::savepoint : TransactionMode::immediate);
}

Transaction::~Transaction() {
    if (!connection_) return;
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow for the
    // outer transaction to go on cleanly. For a whole transaction autocommit is checked first, as
    // SQLite may already have rolled it back after an error such as a full disk.
    if (mode_ == TransactionMode::savepoint) (void)connection_->execute_script("ROLLBACK TO nested; RELEASE nested");
    else if (!sqlite3_get_autocommit(connection_->handle())) (void)connection_->execute_script("ROLLBACK");
}

Status Transaction::commit() {
    auto committed = execute(*connection_, mode_ == TransactionMode::savepoint ? "RELEASE nested" : "COMMIT");
    if (!committed) return std::unexpected(committed.error());
    // Cleared only on success: after a failed COMMIT the object still holds its transaction, so it
    // can be committed again or rolled back by the destructor. After success `commit` must not be
    // called again.
    connection_ = nullptr;
    return {};
}

}  // namespace sessalink::database
