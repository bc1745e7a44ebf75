#include "database/connection.h"

#include <atomic>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/migrations.h"
#include "logs/logging.h"
#include "platform/known_folders.h"

namespace sessalink::database {

namespace {

struct ConnectionSlot {
    std::mutex mutex;
    std::optional<Connection> connection;
    // Outside the mutex: the page statement to stop is the one holding it.
    std::atomic<bool> page_query_interrupted = false;
};

struct HandleSlot {
    std::mutex mutex;
    AppHandlePtr handle;
};

struct ThreadBatch {
    Connection* connection = nullptr;
    HeldEvents* held = nullptr;
};

thread_local ThreadBatch this_thread_batch;

ConnectionSlot& connection_slot() {
    static ConnectionSlot slot;
    return slot;
}

HandleSlot& handle_slot() {
    static HandleSlot slot;
    return slot;
}

// The path in double quotes with backslashes doubled, as the log line shows it.
std::string quoted(const std::filesystem::path& path) {
    std::string text = "\"";
    for (char c : path.string()) {
        if (c == '\\') text += '\\';
        text += c;
    }
    return text + "\"";
}

}  // namespace

Result<std::filesystem::path> database_file_path() {
    auto app_data = platform::local_app_data_folder();
    if (!app_data) return fail("Invalid path: app_data");
    return *app_data / "com.sessalink.desktop" / "sessalink.db";
}

Status init_database() {
    auto file = database_file_path();
    if (!file) return std::unexpected(file.error());
    std::error_code error;
    std::filesystem::create_directories(file->parent_path(), error);
    if (error) return fail("Invalid path: " + file->parent_path().string());

    auto connection = Connection::open(*file);
    if (!connection) return std::unexpected(connection.error());
    // A write-ahead log keeps every commit whole when the process is killed, without a full disk
    // sync per transaction.
    if (auto journal = connection->execute_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !journal)
        return journal;
    if (auto migrated = apply_migrations(*connection, schema_migrations()); !migrated) return migrated;
    {
        auto& slot = connection_slot();
        std::lock_guard lock(slot.mutex);
        slot.connection = std::move(*connection);
        slot.page_query_interrupted = false;
    }
    (void)write_provider_log("database", "INFO", "✓ Database connection established at " + quoted(*file));
    return {};
}

void close_database() {
    auto& slot = connection_slot();
    std::lock_guard lock(slot.mutex);
    slot.connection.reset();
}

void interrupt_page_query() { connection_slot().page_query_interrupted = true; }

bool page_query_interrupted() { return connection_slot().page_query_interrupted; }

void set_app_handle(AppHandlePtr handle) {
    auto& slot = handle_slot();
    std::lock_guard lock(slot.mutex);
    slot.handle = std::move(handle);
}

bool emit_event(std::string_view event, std::string_view payload) {
    auto& slot = handle_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.handle) return false;
    if (this_thread_batch.held) {
        this_thread_batch.held->emplace_back(event, payload);
        return true;
    }
    try {
        slot.handle->emit(event, nlohmann::json(std::string(payload)));
    } catch (...) {
        // A failed emission never changes the outcome of the database operation.
    }
    return true;
}

void emit_held_events(const HeldEvents& events) {
    for (const auto& [event, payload] : events) emit_event(event, payload);
}

BatchScope::BatchScope(ConnectionLock& lock, HeldEvents& held) { this_thread_batch = {&lock.connection(), &held}; }

BatchScope::~BatchScope() { this_thread_batch = {}; }

Result<ConnectionLock> lock_connection() {
    if (this_thread_batch.connection) return ConnectionLock({}, this_thread_batch.connection);
    auto& slot = connection_slot();
    std::unique_lock lock(slot.mutex);
    if (!slot.connection) return fail(std::string(kNoConnectionError));
    return ConnectionLock(std::move(lock), &*slot.connection);
}

}  // namespace sessalink::database
