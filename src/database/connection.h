#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "app_handle.h"
#include "database/sqlite.h"
#include "platform/result.h"

namespace sessalink::database {

// What every query reports when the process has no open connection.
inline constexpr std::string_view kNoConnectionError = "Query is not read-only";

// `<local app data>/com.sessalink.desktop/sessalink.db`.
Result<std::filesystem::path> database_file_path();

// Opens (creating when missing) the database file, brings its schema to the newest version and
// makes it the process-wide connection, replacing and closing an earlier one.
Status init_database();

// Empties the connection slot; afterwards every query fails as if the database was never opened.
void close_database();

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

// Waits for the connection lock; fails with the no-connection error when no connection is open.
Result<ConnectionLock> lock_connection();

}  // namespace sessalink::database
