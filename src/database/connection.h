#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "database/sqlite.h"
#include "platform/result.h"

namespace sessalink::database {

// What every query reports when the process has no open connection.
inline constexpr std::string_view kNoConnectionError = "Query is not read-only";

// `<local app data>/com.sessalink.desktop/sessalink.db`.
Result<std::filesystem::path> database_file_path();

// Opens (creating when missing) the database file, brings its schema to the newest version and
// makes it the process-wide connection, replacing and closing an earlier one. When it fails with
// no connection open, every query reports this failure.
Status init_database();

// Empties the connection slot; afterwards every query fails as if the database was never opened.
void close_database();

// For the application's stop: every page statement running now ends at its next progress check,
// and so does every later one, until the database is opened again. Safe from any thread; never
// waits for the connection lock.
void interrupt_page_query();

// Whether page statements are to end now.
bool page_query_interrupted();

// The shell's handle through which database operations emit their events.
void set_app_handle(AppHandlePtr handle);

// Sends an event to the page with the text as a JSON string; nothing when no handle is stored.
// Never blocks on the page and ignores a failed emission. Gives whether a handle was stored.
bool emit_event(std::string_view event, std::string_view payload);

// The held connection lock together with the open connection.
class ConnectionLock {
public:
    Connection& connection() { return *connection_; }
    Connection* operator->() { return connection_; }

private:
    friend Result<ConnectionLock> lock_connection();
    ConnectionLock(std::unique_lock<std::mutex> lock, Connection* connection)
        : lock_(std::move(lock)), connection_(connection) {}
    std::unique_lock<std::mutex> lock_;
    Connection* connection_;
};

// Waits for the connection lock; fails with the no-connection error when no connection is open
// (with the open's failure when the last open failed).
// On a thread that runs a write batch it gives the batch's connection without waiting.
Result<ConnectionLock> lock_connection();

// How many page statements may run at once; one more is refused at once instead of waiting.
// Above what the page runs together (its lists, a record, the metrics workers), below the bridge's
// call threads that the page's fetches share.
inline constexpr std::size_t kPageStatementsAtOnce = 12;
// How many of the page's writes may run at once, apart from those: writes that wait for the write
// lock take no place of the page's reads; one more waits for a place within its time limit.
inline constexpr std::size_t kPageWritesAtOnce = kPageStatementsAtOnce;

// A connection to the database file for one page statement, apart from the native connection: the
// write-ahead log lets readers and the writer go on beside each other, so a long page statement
// holds up neither a native query nor the page's other statements (a page write and a native
// write wait for each other, up to the busy timeout). Given back for the next page statement when
// it goes; one from before the database was closed or opened again is closed instead.
class PageConnection {
public:
    PageConnection(PageConnection&& other) noexcept;
    PageConnection& operator=(PageConnection&&) = delete;
    ~PageConnection();

    Connection& connection() { return *connection_; }

    // Counts the statement among the page's writes instead of its statements, waiting for one of
    // `kPageWritesAtOnce` places until `deadline`; then fails with "Query refused: …".
    Status count_as_write(std::chrono::steady_clock::time_point deadline);

private:
    friend Result<PageConnection> take_page_connection();
    explicit PageConnection(std::uint64_t opening) : opening_(opening) {}
    std::optional<Connection> connection_;
    // The opening of the database it belongs to; none once moved from.
    std::optional<std::uint64_t> opening_;
    bool write_ = false;
};

// A connection for one page statement, opened with the same busy timeout, functions and
// durability as the native one. Fails as `lock_connection` does when no database is open or its
// file is gone, and with "Query refused: …" while `kPageStatementsAtOnce` page statements run.
// Never waits for the connection lock.
Result<PageConnection> take_page_connection();

// Events (name, payload) that a write batch holds back until it has committed.
using HeldEvents = std::vector<std::pair<std::string, std::string>>;

// For the life of a write batch, which holds `lock`: this thread's queries reuse it (the lock is
// not re-entrant) and the events they emit go to `held` instead of the page.
class BatchScope {
public:
    BatchScope(ConnectionLock& lock, HeldEvents& held);
    ~BatchScope();
    BatchScope(const BatchScope&) = delete;
    BatchScope& operator=(const BatchScope&) = delete;
};

// Sends events that a batch held back, in their order.
void emit_held_events(const HeldEvents& events);

// `execute` under the connection lock; a missing connection fails like the statement would.
template <typename... Values>
Result<int64_t> execute_locked(std::string_view sql, const Values&... values) {
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    return execute(lock->connection(), sql, values...);
}

// The first row of the query read into a `Record` by `read(ColumnReader, Record&)`, or none when
// there is no row. A failed query or a row that cannot be read is an error, so that a caller never
// takes "none" for data that could not be read.
template <typename Record, typename Read, typename... Values>
Result<std::optional<Record>> read_first_row(Read read, std::string_view sql, const Values&... values) {
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    auto row = query_first_row(lock->connection(), sql, values...);
    if (!row) {
        if (row.error() == kNoRowsError) return std::optional<Record>();
        return std::unexpected(row.error());
    }
    Record record;
    if (auto done = read(ColumnReader(*row), record); !done) return std::unexpected(done.error());
    return std::optional<Record>(std::move(record));
}

}  // namespace sessalink::database
