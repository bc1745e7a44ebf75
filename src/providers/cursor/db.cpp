/*
 * Opens a chat store read-only and reads it through SQL: the metadata row as hex-encoded JSON, the
 * blob rows decoded one at a time and handed to a callback. Both blob readings run the same loop,
 * which differs only in the statement it is given. The callback sees views into SQLite's current
 * row, so it must copy what it wants to keep. Log lines gather during the loop and go out after
 * the last row, because they name the total. A blob that decodes as no message is a skip; SQL and
 * column errors end the reading.
 */
#include "providers/cursor/db.h"

#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "logs/app_log.h"
#include "platform/regular_file.h"
#include "providers/cursor/protobuf.h"

namespace sessalink::providers::cursor {
namespace {

const Logger db_log{"sessalink_desktop::providers::cursor::db"};

// Counted in decoded blobs, so skipped rows ahead of the first message do not use up the
// allowance.
constexpr std::size_t kBlobsNamedAtInfo = 3;

// The value of one digit in either case, so 'b' and 'B' both give 11; -1 marks a character that is
// no digit, which the caller must test before combining.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits make one byte, the first being the high half: "7b" is 7 * 16 + 11 = 123, the
// character '{'. The length check comes first so that `i + 1` stays in range; empty text gives an
// empty string, not a failure.
Result<std::string> decode_hex(std::string_view text) {
    if (text.size() % 2 != 0) return fail("Invalid hex metadata: odd number of digits");
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) {
            // The high digit is blamed first when both are bad. Positions count from zero in the
            // hex text, so "4g" reports 'g' at position 1.
            const std::size_t at = high < 0 ? i : i + 1;
            return fail(fmt::format("Invalid hex metadata: invalid character '{}' at position {}", text[at], at));
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

std::string_view form_name(const DecodedCursorBlob& message) {
    return std::holds_alternative<JsonMessage>(message) ? "JSON" : "Protobuf";
}

// A JSON message carries its role, while a protobuf one has it worked out, which can mean parsing
// its complex data on each call.
std::string role_of(const DecodedCursorBlob& message) {
    if (const auto* json_message = std::get_if<JsonMessage>(&message)) return json_message->role;
    return detect_cursor_role(std::get<CursorBlob>(message));
}

// The lines of each blob, held until the row count they name is known. Only the lines that are
// written are kept: with debug off, the first blobs' at INFO.
class BlobLines {
public:
    // The row is counted even when the line is dropped, since the totals in `write` cover skipped
    // rows too.
    void skipped(const std::string& id) {
        const std::size_t row = rows_++;
        if (!debug_) return;
        held_.push_back(
            {row, id, LogLevel::debug, fmt::format("⊘ Skipping non-message blob {} (tree/reference blob)", id)});
    }

    // `earlier` is the number of blobs decoded before this one.
    void decoded(const std::string& id, const DecodedCursorBlob& message, std::size_t earlier) {
        const std::size_t row = rows_++;
        // Only a store's first blobs are named at INFO, so that a scan's log grows with its chats
        // and not with their messages.
        const LogLevel level = earlier < kBlobsNamedAtInfo ? LogLevel::info : LogLevel::debug;
        // Leaving before the line is formatted also spares `role_of` its parsing for lines that
        // would not be written.
        if (!debug_ && !db_log.enabled(level)) return;
        held_.push_back(
            {row, id, level,
             fmt::format("✓ Successfully decoded blob {} as {} (role: {})", id, form_name(message), role_of(message))});
    }

    // To be called once, after the last row: `rows_` is the total in every line. With 8 of 10 rows
    // decoded the summary shows 80.0%.
    void write(std::size_t decoded) const {
        db_log.info(fmt::format("Decoding {} blobs from Cursor database", rows_));
        for (const Held& line : held_) {
            // `row` counts from zero, so the first of 12 rows shows as "Blob 1/12".
            if (debug_) db_log.debug(fmt::format("--- Blob {}/{}: {} ---", line.row + 1, rows_, line.id));
            db_log.log(line.level, line.message);
        }
        // An empty table has no rate; it shows as 0.0.
        const double rate = rows_ == 0 ? 0.0 : static_cast<double>(decoded) / static_cast<double>(rows_) * 100.0;
        db_log.info(fmt::format("Decode summary: {}/{} blobs successful ({:.1f}% success rate)", decoded, rows_, rate));
    }

private:
    struct Held {
        std::size_t row;
        std::string id;
        LogLevel level;
        std::string message;
    };

    // Asked once per reading, so that the lines held and the headers written follow the same
    // answer.
    bool debug_ = db_log.enabled(LogLevel::debug);
    std::size_t rows_ = 0;
    std::vector<Held> held_;
};

}  // namespace

Result<database::Connection> open_cursor_store(const std::filesystem::path& store) {
    // SQLite would block opening a FIFO named store.db.
    if (auto regular = platform::open_regular_file(store); !regular) return std::unexpected(std::move(regular.error()));
    auto connection = database::Connection::open_read_only(store);
    if (!connection) return connection;
    // A store is read through once, front to back: a small page cache keeps a scan on every core
    // from holding SQLite's 2 MB default per store.
    if (auto pragma = connection->execute_script("PRAGMA synchronous = NORMAL; PRAGMA cache_size = -256;"); !pragma) {
        return std::unexpected(std::move(pragma.error()));
    }
    return connection;
}

// The number means something only against an earlier one from the same connection; after reopening
// a store, start again from a fresh value.
Result<std::int64_t> read_cursor_data_version(database::Connection& store) {
    auto row = database::query_first_row(store, "PRAGMA data_version");
    if (!row) return std::unexpected(std::move(row.error()));
    return row->integer(0);
}

// Three stages, each ending the call on failure: the column as text, the hex as bytes, the bytes
// as JSON. Only the last adds a prefix to its error.
Result<SessionMetadata> read_cursor_session_metadata(database::Connection& store) {
    auto row = database::query_first_row(store, "SELECT value FROM meta WHERE key = '0'");
    if (!row) return std::unexpected(std::move(row.error()));
    auto text = row->text(0);
    if (!text) return std::unexpected(std::move(text.error()));
    auto bytes = decode_hex(*text);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto metadata = read_session_metadata_json(*bytes);
    if (!metadata) return fail(fmt::format("Invalid metadata JSON: {}", metadata.error()));
    return metadata;
}

namespace {

// Expects the columns rowid, id and data, in that order. A failing row returns an error after
// `take` has already seen the rows before it, so a caller must be ready to drop what it gathered.
Result<std::optional<BlobRow>> read_blob_rows(database::Statement& statement,
                                              const std::function<void(const CursorBlobView&)>& take) {
    BlobLines lines;
    std::size_t decoded = 0;
    std::optional<BlobRow> last;
    for (;;) {
        auto row = statement.step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        auto id = statement.text(1);
        if (!id) return std::unexpected(std::move(id.error()));
        // SQLite lets a column hold other types than declared. Such a row fails the whole reading,
        // unlike a blob that merely is no message.
        if (statement.storage_class(2) != database::StorageClass::Blob) {
            return fail(fmt::format("Invalid column type for blob {}: data is not a blob", *id));
        }
        // Set before decoding, so that a skipped row moves the position too; otherwise a later
        // reading would go over trailing skipped rows again.
        last = BlobRow{statement.raw_integer(0), *id};
        // These bytes belong to the statement and last only until the next step, which is why
        // `take` runs inside the loop.
        const std::string_view data = statement.raw_blob(2);
        auto message = decode_cursor_blob(data);
        if (!message) {
            lines.skipped(*id);
            continue;
        }
        // Logged before `take`, which may move the message away while the line still needs its
        // role. The count goes in before it is raised, so the first message passes 0.
        lines.decoded(*id, *message, decoded);
        ++decoded;
        take(CursorBlobView{*id, data, *message});
    }
    lines.write(decoded);
    return last;
}

}  // namespace

Result<std::optional<BlobRow>> for_each_cursor_blob(database::Connection& store,
                                                    const std::function<void(const CursorBlobView&)>& take) {
    auto statement = store.prepare("SELECT rowid, id, data FROM blobs ORDER BY rowid");
    if (!statement) return std::unexpected(std::move(statement.error()));
    return read_blob_rows(*statement, take);
}

Result<std::optional<BlobRow>> for_each_cursor_blob_after(database::Connection& store, std::int64_t after,
                                                          const std::function<void(const CursorBlobView&)>& take) {
    // The comparison is strict: passing the rowid of the last row read leaves that row out. With
    // no newer rows the result is none, so the caller has to keep its old position.
    auto statement = store.prepare("SELECT rowid, id, data FROM blobs WHERE rowid > ? ORDER BY rowid");
    if (!statement) return std::unexpected(std::move(statement.error()));
    statement->bind(1, after);
    return read_blob_rows(*statement, take);
}

// A row that is gone is an empty optional and not an error. Comparing the id with that of a stored
// `BlobRow` shows whether the rowid still names the same blob.
Result<std::optional<std::string>> read_cursor_blob_id(database::Connection& store, std::int64_t rowid) {
    auto statement = store.prepare("SELECT id FROM blobs WHERE rowid = ?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    statement->bind(1, rowid);
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::nullopt;
    auto id = statement->text(0);
    if (!id) return std::unexpected(std::move(id.error()));
    return std::optional(std::move(*id));
}

Result<std::vector<CursorBlobRecord>> read_cursor_blobs(database::Connection& store) {
    std::vector<CursorBlobRecord> records;
    auto read = for_each_cursor_blob(store, [&](const CursorBlobView& blob) {
        // The id and bytes are copied because their views end with this call; the message is owned
        // by the loop and can be moved.
        records.push_back({std::string(blob.id), std::string(blob.data), std::move(blob.message)});
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return records;
}

}  // namespace sessalink::providers::cursor
