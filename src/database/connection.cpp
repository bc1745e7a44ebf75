#include "database/connection.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/lock_turns.h"
#include "database/migrations.h"
#include "database/page_write_checks.h"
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

// Which file the queries run on, or why there is none.
struct OpenState {
    std::optional<OpenedFile> file;  // none while no database is open
    // Why the last open failed, which every query then reports instead of a bare "no connection".
    std::optional<std::string> open_failure;

    // Why no query may run now, or nothing when one may.
    std::optional<std::string> unusable() const {
        if (!file) return open_failure.value_or(std::string(kNoConnectionError));
        if (!file->still_there())
            return fmt::format("The database file {} was deleted or replaced while the application ran: restart "
                               "the application to open it again",
                               file->path.string());
        return std::nullopt;
    }
};

struct ConnectionSlot {
    std::mutex mutex;
    std::optional<Connection> connection;  // open exactly while `state` has a file
    OpenState state;
    // Outside the mutex: page statements ask it at every progress check.
    std::atomic<bool> page_query_interrupted = false;
};

// The page statements' connections, behind a lock of their own: a native query holds the
// connection lock while it runs (a write batch through all its saves), and no page statement waits
// for that.
struct PageSlot {
    std::mutex mutex;
    OpenState state;  // the native connection's, copied at every change
    std::vector<Connection> idle;
    std::size_t in_use = 0;
    std::size_t writes_in_use = 0;
    std::condition_variable write_place_free;
    // Counts the openings and closings, so that no page connection outlives its own.
    std::uint64_t opening = 0;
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

PageSlot& page_slot() {
    static PageSlot slot;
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

// Gives the page connections the native connection's state; with a new opening, those of the
// one before are closed.
void follow_native_state(const OpenState& state, bool new_opening) {
    auto& pages = page_slot();
    const std::lock_guard lock(pages.mutex);
    pages.state = state;
    if (!new_opening) return;
    pages.idle.clear();
    pages.in_use = 0;
    pages.writes_in_use = 0;
    ++pages.opening;
    pages.write_place_free.notify_all();
}

// Durability is a setting of each connection: a page commit is kept as a native one is.
Result<Connection> open_page_connection(const std::filesystem::path& file) {
    auto connection = Connection::open_existing(file);
    if (!connection) return connection;
    if (auto durability = connection->execute_script("PRAGMA synchronous=NORMAL"); !durability)
        return std::unexpected(durability.error());
    if (auto checked = add_page_write_checks(*connection); !checked) return std::unexpected(checked.error());
    wait_for_locks_as(connection->handle(), LockTurn::page);
    return connection;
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
    wait_for_locks_as(connection->handle(), LockTurn::native);
    // A write-ahead log keeps every commit whole when the process is killed, without a full disk
    // sync per transaction.
    if (auto journal = connection->execute_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !journal)
        return journal;
    if (auto migrated = apply_migrations(*connection, schema_migrations()); !migrated) return migrated;
    struct stat info {};
    if (::stat(file->c_str(), &info) != 0)
        return fail(fmt::format("Failed to read {}: {}", file->string(), platform::error_text(errno)));
    const OpenState opened{OpenedFile{*file, info.st_dev, info.st_ino}, std::nullopt};
    {
        auto& slot = connection_slot();
        std::lock_guard lock(slot.mutex);
        slot.connection = std::move(*connection);
        slot.state = opened;
        slot.page_query_interrupted = false;
    }
    follow_native_state(opened, true);
    (void)write_provider_log("database", "INFO", "✓ Database connection established at " + quoted(*file));
    return {};
}

}  // namespace

Status init_database() {
    auto opened = open_and_migrate();
    if (!opened) {
        OpenState failed;
        {
            auto& slot = connection_slot();
            std::lock_guard lock(slot.mutex);
            slot.state.open_failure = "Failed to initialize database: " + opened.error();
            failed = slot.state;
        }
        follow_native_state(failed, false);
    }
    return opened;
}

void close_database() {
    {
        auto& slot = connection_slot();
        std::lock_guard lock(slot.mutex);
        slot.connection.reset();
        slot.state = {};
    }
    follow_native_state({}, true);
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
    if (auto reason = slot.state.unusable()) return fail(std::move(*reason));
    return ConnectionLock(std::move(lock), &*slot.connection);
}

PageConnection::PageConnection(PageConnection&& other) noexcept
    : connection_(std::exchange(other.connection_, std::nullopt)),
      opening_(std::exchange(other.opening_, std::nullopt)),
      write_(other.write_) {}

PageConnection::~PageConnection() {
    if (!opening_) return;
    auto& pages = page_slot();
    const std::lock_guard lock(pages.mutex);
    if (*opening_ != pages.opening) return;
    --(write_ ? pages.writes_in_use : pages.in_use);
    if (write_) pages.write_place_free.notify_one();
    if (connection_) pages.idle.push_back(std::move(*connection_));
}

Status PageConnection::count_as_write(std::chrono::steady_clock::time_point deadline) {
    if (write_) return {};
    auto& pages = page_slot();
    std::unique_lock lock(pages.mutex);
    const auto place_or_gone = [&] { return *opening_ != pages.opening || pages.writes_in_use < kPageWritesAtOnce; };
    if (!pages.write_place_free.wait_until(lock, deadline, place_or_gone))
        return fail(
            fmt::format("Query refused: {} writes are still running; try again once one has ended", kPageWritesAtOnce));
    // A place of the database opened before is given back to nobody.
    if (*opening_ != pages.opening) return {};
    --pages.in_use;
    ++pages.writes_in_use;
    write_ = true;
    return {};
}

Result<PageConnection> take_page_connection() {
    auto& pages = page_slot();
    std::unique_lock lock(pages.mutex);
    if (auto reason = pages.state.unusable()) return fail(std::move(*reason));
    if (pages.in_use >= kPageStatementsAtOnce)
        return fail(fmt::format("Query refused: {} statements are still running; try again once one has ended",
                                kPageStatementsAtOnce));
    ++pages.in_use;
    PageConnection page(pages.opening);
    if (!pages.idle.empty()) {
        page.connection_ = std::move(pages.idle.back());
        pages.idle.pop_back();
        return page;
    }
    const std::filesystem::path file = pages.state.file->path;
    // Opened outside the lock, which the other page statements take to start and end; a failure
    // gives the place back.
    lock.unlock();
    auto opened = open_page_connection(file);
    if (!opened) return std::unexpected(opened.error());
    page.connection_ = std::move(*opened);
    return page;
}

}  // namespace sessalink::database
