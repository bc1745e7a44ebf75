#pragma once

// Read-only access to one Cursor chat store (`store.db`). Nothing here ever writes to a store.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/sqlite.h"
#include "platform/result.h"
#include "providers/cursor/types.h"

namespace sessalink::providers::cursor {

// Opens the store read-only, never creating it; a lock Cursor holds delays a statement by up to
// 5 s before it fails as busy.
Result<database::Connection> open_cursor_store(const std::filesystem::path& store);

// SQLite's data version of this connection: it moves when another connection commits.
Result<std::int64_t> read_cursor_data_version(database::Connection& store);

// The `meta` row '0': hexadecimal text of the metadata's JSON document.
Result<SessionMetadata> read_cursor_session_metadata(database::Connection& store);

// A decoded blob, its bytes still SQLite's: valid only during the call it is handed to.
struct CursorBlobView {
    std::string_view id;
    std::string_view data;
    DecodedCursorBlob& message;  // may be moved from
};

// The last row a reading of the blobs reached, where a later one may go on.
struct BlobRow {
    std::int64_t rowid = 0;
    std::string id;
};

// Hands every blob that is a message to `take`, in row order, without copying its bytes; blobs
// that are no message are skipped. Once every row is read it logs each blob and the decode
// summary; a row that fails ends the reading with nothing logged. Gives the last row read (none
// when the table has no rows).
Result<std::optional<BlobRow>> for_each_cursor_blob(database::Connection& store,
                                                    const std::function<void(const CursorBlobView&)>& take);
// The same for the rows after `after` alone.
Result<std::optional<BlobRow>> for_each_cursor_blob_after(database::Connection& store, std::int64_t after,
                                                          const std::function<void(const CursorBlobView&)>& take);
// The id of the row `rowid`; none when there is no such row.
Result<std::optional<std::string>> read_cursor_blob_id(database::Connection& store, std::int64_t rowid);

// Every blob in row order, decoded, as `for_each_cursor_blob` reads and logs them.
Result<std::vector<CursorBlobRecord>> read_cursor_blobs(database::Connection& store);

}  // namespace sessalink::providers::cursor
