#pragma once

// A Cursor chat's canonical copy grown by the rows its store gains. Cursor only ever adds rows to
// a store's blobs (they are named by their content), so a commit's messages are the rows after
// the last one read, and their positions go on from the messages read before.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "database/sqlite.h"
#include "platform/result.h"
#include "providers/common/growing_copy.h"
#include "providers/cursor/db.h"
#include "providers/cursor/discovery.h"

namespace sessalink::providers::cursor {

// Where a chat's conversion may go on: the store file it read, its last row, and what its lines
// were made with.
struct ChatResume {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    BlobRow last;
    std::size_t records = 0;  // the messages read: the position of the next
    std::int64_t created_at = 0;
    std::optional<std::string> project_path;
};

struct CursorGrowth {
    ChatResume resume;
    GrowingCopy copy;
};

struct WrittenChatCopy {
    std::filesystem::path path;
    std::uint64_t size = 0;
    bool changed = false;  // false when no row since gave a line
};

// Converts the chat read through `store` (inside one read of it) into its copy in the canonical
// cache. When the store only gained rows since the conversion `growth` holds, only those are
// converted and added to the copy; else, or when that fails, the chat is converted whole, in
// place of any earlier copy. Nothing when the whole chat gives no line: nothing is written then.
// `growth` is left for the next call, or emptied when the copy cannot be grown.
Result<std::optional<WrittenChatCopy>> write_cursor_chat_copy(const CursorSession& chat, database::Connection& store,
                                                              std::optional<CursorGrowth>& growth);

}  // namespace sessalink::providers::cursor
