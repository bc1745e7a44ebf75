/*
 * Writes a chat's canonical copy, either by appending the lines of the rows added since the last
 * call or by converting every row. `write_cursor_chat_copy` tries `convert_added` when it holds a
 * growth; a failure there leads to `convert_whole`, which drops that growth, commits a new copy
 * and tries to set up the next growth from it. `ChatResume` carries the last row and the running
 * record count from one call to the next, so both ways number the messages alike.
 */
#include "providers/cursor/chat_growth.h"

#include <sys/stat.h>

#include <utility>

#include "base/provider_ids.h"
#include "providers/common/appended_lines.h"
#include "providers/common/cache_path.h"
#include "providers/common/copy_writer.h"
#include "providers/cursor/scanner.h"

namespace sessalink::providers::cursor {
namespace fs = std::filesystem;
namespace {

struct StoreFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

Result<StoreFile> store_file(const fs::path& store) {
    struct stat info {};
    if (::stat(store.c_str(), &info) != 0) return fail("the store cannot be looked at");
    return StoreFile{info.st_dev, info.st_ino};
}

// Whether the lines the resume point stands for are still the ones a whole conversion would give.
Status can_resume(const ChatResume& resume, const CursorSession& chat, database::Connection& store) {
    // Appending cannot rewrite lines already in the copy, so a new creation time or project path
    // rules out resuming.
    if (resume.created_at != chat.metadata.createdAt || resume.project_path != chat.project_path) {
        return fail("the chat's lines would be made otherwise");
    }
    auto file = store_file(chat.store_path);
    if (!file) return std::unexpected(std::move(file.error()));
    if (file->device != resume.device || file->inode != resume.inode) return fail("the store was replaced");
    // If the last row was removed and its rowid given to another blob, the ids differ here, and
    // reading on after that rowid would miss rows.
    auto last = read_cursor_blob_id(store, resume.last.rowid);
    if (!last) return std::unexpected(std::move(last.error()));
    if (*last != resume.last.id) return fail("rows were taken from the store");
    return {};
}

// Fails, leaving the copy as it was, whenever the result might differ from a whole conversion.
Result<WrittenChatCopy> convert_added(const CursorSession& chat, database::Connection& store, CursorGrowth& growth) {
    if (auto resumable = can_resume(growth.resume, chat, store); !resumable) {
        return std::unexpected(std::move(resumable.error()));
    }
    auto path = canonical_cache_path(provider_id::cursor, chat.project_path, chat.session_id);
    if (!path) return std::unexpected(std::move(path.error()));
    // An append goes to the file the growth already holds, so the path is worked out again to
    // notice that the chat now belongs elsewhere.
    if (*path != growth.copy.target()) return fail("the copy moves to another folder");
    std::string buffer;
    AppendedLines lines(buffer, growth.copy.size() == 0);
    // Counts each row handed over, even one that gives no line, because the count is the message's
    // position. With 12 records read before, three new rows get 12, 13 and 14, and 15 is stored
    // for the next call.
    std::size_t records = growth.resume.records;
    auto last = for_each_cursor_blob_after(store, growth.resume.last.rowid, [&](const CursorBlobView& blob) {
        convert_next_record(
            chat, blob.message, blob.data, records++,
            [&](const CanonicalEntry& line, bool) { (void)lines.add(line); },  // a line that cannot be written is left out
            [](const std::string&) {});
    });
    if (!last) return std::unexpected(std::move(last.error()));
    if (!buffer.empty()) {
        if (auto added = growth.copy.append(buffer); !added) return std::unexpected(std::move(added.error()));
    }
    // Without new rows there is no last row to take, and the old resume point stays. It moves on
    // only after the append succeeded.
    if (*last) growth.resume.last = std::move(**last);
    growth.resume.records = records;
    return WrittenChatCopy{std::move(*path), growth.copy.size(), !buffer.empty()};
}

// The copy is written beside a spare of it, from which it grows later.
Result<std::optional<WrittenChatCopy>> convert_whole(const CursorSession& chat, database::Connection& store,
                                                     std::optional<CursorGrowth>& growth) {
    // Dropped first, so that no early return below leaves a growth tied to a copy this conversion
    // replaces.
    growth.reset();
    // A failure here does not stop the conversion; it only means that no growth is set up at the
    // end.
    auto file = store_file(chat.store_path);
    std::string buffer;
    CopyWriter copy(buffer, true);
    std::optional<std::string> write_error;
    // The error is held back rather than returned, since a chat that gives no line needs no file
    // and still ends as nothing written.
    if (auto opened = copy.open(provider_id::cursor); !opened) write_error = std::move(opened.error());
    std::size_t records = 0;
    std::size_t lines = 0;
    auto last = for_each_cursor_blob(store, [&](const CursorBlobView& blob) {
        convert_next_record(
            chat, blob.message, blob.data, records++,
            [&](const CanonicalEntry& line, bool) {
                // Counted before the write is tried: the number tells whether the chat gives lines
                // at all, not how many reached the file.
                ++lines;
                if (write_error || !copy.add(line)) return;  // a line that cannot be written is left out
                if (auto flushed = copy.flush_when_full(); !flushed) write_error = std::move(flushed.error());
            },
            [](const std::string&) {});
    });
    if (!last) return std::unexpected(std::move(last.error()));
    if (lines == 0) return std::nullopt;
    auto path = canonical_cache_path(provider_id::cursor, chat.project_path, chat.session_id);
    if (!path) return std::unexpected(std::move(path.error()));
    if (write_error) return std::unexpected(std::move(*write_error));
    if (auto committed = copy.commit(*path); !committed) return std::unexpected(std::move(committed.error()));
    // Growing needs the store's identity and a last row to go on from. If `adopt` fails, the
    // committed copy is still returned and the next call converts the chat whole.
    if (file && *last) {
        auto grown = GrowingCopy::adopt(*path, CopyFile{{}, copy.device(), copy.inode(), copy.size()}, copy.take_twin());
        if (grown) {
            growth.emplace(CursorGrowth{ChatResume{file->device, file->inode, std::move(**last), records,
                                                   chat.metadata.createdAt, chat.project_path},
                                        std::move(*grown)});
        }
    }
    return WrittenChatCopy{std::move(*path), copy.size(), true};
}

}  // namespace

Result<std::optional<WrittenChatCopy>> write_cursor_chat_copy(const CursorSession& chat, database::Connection& store,
                                                              std::optional<CursorGrowth>& growth) {
    if (growth) {
        if (auto grown = convert_added(chat, store, *growth)) return std::optional(std::move(*grown));
    }
    return convert_whole(chat, store, growth);
}

}  // namespace sessalink::providers::cursor
