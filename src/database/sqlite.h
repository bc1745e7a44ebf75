#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sessalink::database {

// SQLite's own text for a step that found no row where one was required.
inline constexpr std::string_view kNoRowsError = "Query returned no rows";

// Whether a failure may pass when tried again: the database was busy or a table locked.
bool is_busy_error(std::string_view message);

class Statement;
class ReusedStatement;

// One open SQLite connection; closed when the object goes.
class Connection {
public:
    // Read-write, created when missing, URI names accepted, extended result codes, no engine
    // mutex (callers serialise access), 5000 ms busy timeout.
    static Result<Connection> open(const std::filesystem::path& file);
    // As `open`, but never creates the file.
    static Result<Connection> open_existing(const std::filesystem::path& file);
    // Read-only (a "file:" URI with mode=ro), never created, otherwise as above. The path must be
    // UTF-8 without NUL.
    static Result<Connection> open_read_only(const std::filesystem::path& file);

    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;

    // Runs a script of one or more statements.
    Status execute_script(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    // The statement of `sql`, prepared once and kept by the connection: the few statements that
    // run again and again (every save of a scan runs the same ones) skip the parse.
    Result<ReusedStatement> reuse(std::string_view sql);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int64_t changes() const;
    std::string error_message() const;
    sqlite3* handle() const { return db_.get(); }

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    struct KeptStatements;
    struct KeptStatementsDeleter {
        void operator()(KeptStatements* kept) const;
    };
    explicit Connection(sqlite3* db);
    static Result<Connection> open_with(const char* name, int flags);
    std::unique_ptr<sqlite3, Closer> db_;
    // After db_, so that the kept statements are finalised before the connection closes.
    std::unique_ptr<KeptStatements, KeptStatementsDeleter> kept_;
};

enum class StorageClass { Integer, Real, Text, Blob, Null };

// A prepared statement. Binding is by 1-based position; column reads are 0-based.
class Statement {
public:
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    void bind(int index, int64_t value);
    void bind(int index, double value);
    void bind(int index, std::string_view value);
    void bind(int index, std::nullopt_t);
    void bind_blob(int index, std::string_view bytes);
    void bind(int index, const char* value) { bind(index, std::string_view(value)); }
    void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
    void bind(int index, int value) { bind(index, static_cast<int64_t>(value)); }
    template <typename T>
    void bind(int index, const std::optional<T>& value) {
        if (value) bind(index, *value);
        else bind(index, std::nullopt);
    }
    template <typename... Values>
    void bind_all(const Values&... values) {
        int index = 0;
        (bind(++index, values), ...);
    }
    int parameter_count() const;
    // Whether running it leaves the database file as it is.
    bool read_only() const;

    // True while a row is available, false once the statement is done.
    Result<bool> step();
    // Steps to the end, ignoring any rows.
    Status run();

    int column_count() const;
    std::string column_name(int column) const;
    StorageClass storage_class(int column) const;

    // Strict reads: the cell must hold the named storage class (an optional also NULL; a double
    // also INTEGER), otherwise the read fails.
    Result<std::string> text(int column) const;
    Result<int64_t> integer(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    Result<std::optional<int64_t>> optional_integer(int column) const;
    Result<std::optional<double>> optional_real(int column) const;

    // The bytes of a TEXT or BLOB cell, read without expanding a zero-filled blob.
    std::size_t byte_size(int column) const;
    // Unchecked access to the cell as the engine holds it.
    std::string_view raw_text(int column) const;
    std::string_view raw_blob(int column) const;
    int64_t raw_integer(int column) const;
    double raw_real(int column) const;

private:
    friend class Connection;
    friend class ReusedStatement;
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    Statement(sqlite3_stmt* statement, sqlite3* db) : statement_(statement), db_(db) {}
    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
    sqlite3* db_;
    std::string type_error(int column, std::string_view expected) const;
};

// A statement kept by its connection, on loan: reset, its bindings cleared, when the loan ends.
// Past the connection's limit of kept statements the loan holds a statement of its own.
class ReusedStatement {
public:
    explicit ReusedStatement(Statement& kept) : statement_(&kept) {}
    explicit ReusedStatement(Statement&& own);
    ReusedStatement(ReusedStatement&& other) noexcept;
    ReusedStatement& operator=(ReusedStatement&&) = delete;
    ~ReusedStatement();

    Statement& operator*() const { return *statement_; }
    Statement* operator->() const { return statement_; }

private:
    std::optional<Statement> own_;
    Statement* statement_;
};

// Reads the columns of the current row one after the other into fields; the first failed read
// is kept and the rest are skipped.
class ColumnReader {
public:
    explicit ColumnReader(const Statement& statement) : statement_(statement) {}

    template <typename... Fields>
    Status read(Fields&... fields) {
        (read_one(fields), ...);
        if (error_) return fail(*error_);
        return {};
    }

private:
    template <typename Field>
    void read_one(Field& field) {
        const int column = next_++;
        if (error_) return;
        auto value = read_column(field, column);
        if (value) field = std::move(*value);
        else error_ = std::move(value.error());
    }
    Result<std::string> read_column(const std::string&, int c) const { return statement_.text(c); }
    Result<int64_t> read_column(const int64_t&, int c) const { return statement_.integer(c); }
    Result<std::optional<std::string>> read_column(const std::optional<std::string>&, int c) const {
        return statement_.optional_text(c);
    }
    Result<std::optional<int64_t>> read_column(const std::optional<int64_t>&, int c) const {
        return statement_.optional_integer(c);
    }
    Result<std::optional<double>> read_column(const std::optional<double>&, int c) const {
        return statement_.optional_real(c);
    }

    const Statement& statement_;
    int next_ = 0;
    std::optional<std::string> error_;
};

// How a transaction begins.
enum class TransactionMode {
    // Takes its locks as its statements need them: one that only reads takes none that a writer
    // waits for.
    deferred,
    // Takes the write lock at once: a transaction that read first and then finds another process
    // writing would fail at once, without waiting out the busy time-out.
    immediate,
    // A savepoint of the transaction already open.
    savepoint,
};

// A transaction that rolls back unless committed.
class Transaction {
public:
    static Result<Transaction> begin(Connection& connection, TransactionMode mode);
    // For a write: immediate, or a savepoint of the transaction already open (this thread's write
    // batch).
    static Result<Transaction> begin(Connection& connection);
    Transaction(Transaction&& other) noexcept : connection_(other.connection_), mode_(other.mode_) {
        other.connection_ = nullptr;
    }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Status commit();

private:
    Transaction(Connection& connection, TransactionMode mode) : connection_(&connection), mode_(mode) {}
    Connection* connection_;
    TransactionMode mode_;
};

// Milliseconds since the Unix epoch, as every instant is stored.
int64_t now_ms();

// Binds and runs a statement that yields no rows we need; gives the changed row count.
template <typename... Values>
Result<int64_t> execute(Connection& connection, std::string_view sql, const Values&... values) {
    auto statement = connection.reuse(sql);
    if (!statement) return std::unexpected(statement.error());
    (*statement)->bind_all(values...);
    if (auto done = (*statement)->run(); !done) return std::unexpected(done.error());
    return connection.changes();
}

// Prepares and binds a statement and steps it to its first row; "Query returned no rows" when
// there is none.
template <typename... Values>
Result<Statement> query_first_row(Connection& connection, std::string_view sql, const Values&... values) {
    auto statement = connection.prepare(sql);
    if (!statement) return statement;
    statement->bind_all(values...);
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail(std::string(kNoRowsError));
    return statement;
}

}  // namespace sessalink::database
