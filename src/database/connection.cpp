#include "database/connection.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/migrations.h"
#include "logs/logging.h"
#include "platform/error_text.h"
#include "platform/known_folders.h"

namespace sessalink::database {

namespace {

// The file the connection opened, told apart from one put in its place by device and inode.
struct OpenedFile {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;

    // False once the file was deleted or replaced: writes would then go to a file nobody will
    // open again, and be gone at the next start.
    bool still_there() const {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
    }
};

struct ConnectionSlot {
    std::mutex mutex;
    std::optional<Connection> connection;
    OpenedFile file;
    // Why the last open failed, which every query then reports instead of a bare "no connection".
    std::optional<std::string> open_failure;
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

namespace {

Status open_and_migrate() {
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
    struct stat info {};
    if (::stat(file->c_str(), &info) != 0)
        return fail(fmt::format("Failed to read {}: {}", file->string(), platform::error_text(errno)));
    {
        auto& slot = connection_slot();
        std::lock_guard lock(slot.mutex);
        slot.connection = std::move(*connection);
        slot.file = {*file, info.st_dev, info.st_ino};
        slot.open_failure.reset();
        slot.page_query_interrupted = false;
    }
    (void)write_provider_log("database", "INFO", "✓ Database connection established at " + quoted(*file));
    return {};
}

}  // namespace

Status init_database() {
    auto opened = open_and_migrate();
    if (!opened) {
        auto& slot = connection_slot();
        std::lock_guard lock(slot.mutex);
        slot.open_failure = "Failed to initialize database: " + opened.error();
    }
    return opened;
}

void close_database() {
    auto& slot = connection_slot();
    std::lock_guard lock(slot.mutex);
    slot.connection.reset();
    slot.open_failure.reset();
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
    if (!slot.connection) return fail(slot.open_failure.value_or(std::string(kNoConnectionError)));
    if (!slot.file.still_there())
        return fail(fmt::format("The database file {} was deleted or replaced while the application ran: restart the "
                                "application to open it again",
                                slot.file.path.string()));
    return ConnectionLock(std::move(lock), &*slot.connection);
}

}  // namespace sessalink::database
