/*
 * Builds the canonical copy of one session from its stored records. make_copy reads the session's
 * entries, then tries the straight way, where write_lines sends converted entries to a CopyWriter;
 * if that gives no copy, the same entries go through convert_through_transcript. The two public
 * functions differ only in the callbacks they pass: one puts the copy in place at once, the other
 * stages it. Errors carry the step that failed, so callers can word them.
 */
#include "providers/opencode/session_copy.h"

#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/provider_ids.h"
#include "platform/atomic_file.h"
#include "projects/cwd.h"
#include "providers/common/cache_path.h"
#include "providers/common/copy_writer.h"
#include "providers/opencode/converter.h"

namespace sessalink::providers::opencode {
namespace {

using Step = OpenCodeSessionCopyError::Step;

// The canonical lines straight from the entries. False when the copy cannot be begun or a line
// cannot be written, or when a line might not have survived the intermediate transcript: the
// session then takes the way through that transcript, which names what fails.
bool write_lines(const std::vector<OpenCodeJsonLEntry>& entries, CopyWriter& writer) {
    if (!writer.open(provider_id::opencode)) return false;
    // One converter object takes all the entries in order, rather than a fresh one for each line.
    OpenCodeCanonicalEntries canonical;
    for (const OpenCodeJsonLEntry& entry : entries) {
        // The depth test comes first so that an unfit entry is never appended. Earlier lines may
        // already be in the writer, so after a false the caller must not put its contents in
        // place.
        if (!fits_transcript_lines(entry) || !writer.append(canonical.next(entry))) return false;
    }
    return true;
}

// The way through the intermediate transcript: its lines written, read back and converted.
struct ConvertedText {
    std::filesystem::path path;
    std::string text;
};

std::expected<ConvertedText, OpenCodeSessionCopyError> convert_through_transcript(
    const std::vector<OpenCodeJsonLEntry>& entries, std::string_view session_id) {
    // The newline stands only between lines: three entries give two newlines and no trailing one.
    const std::string content = fmt::format("{}", fmt::join(serialize_opencode_entries(entries), "\n"));
    auto canonical = convert_opencode_entries(content);
    if (!canonical)
        return std::unexpected(OpenCodeSessionCopyError{Step::convert, std::move(canonical.error().message)});
    // The path depends on the working directory found in the converted text, so it can only be
    // worked out after conversion.
    auto path = canonical_cache_path(provider_id::opencode, extract_cwd_from_jsonl(*canonical), session_id);
    if (!path) return std::unexpected(OpenCodeSessionCopyError{Step::cache_path, std::move(path.error())});
    return ConvertedText{std::move(*path), std::move(*canonical)};
}

// Only the first entry is asked. A session without entries has no directory, and
// canonical_cache_path is then given an empty optional.
std::optional<std::string> first_cwd(const std::vector<OpenCodeJsonLEntry>& entries) {
    if (entries.empty()) return std::nullopt;
    return entries.front().cwd;
}

// Writes the session's copy with `put(writer, path)` for the straight way or `put_text(path, text)`
// through the transcript; both give the status of putting it in place.
template <typename Copy, typename Put, typename PutText>
std::expected<Copy, OpenCodeSessionCopyError> make_copy(const std::filesystem::path& storage, std::string_view session_id,
                                                        OpenCodeCopyBuffers& buffers, Put put, PutText put_text) {
    auto built = read_opencode_session_entries(storage, session_id, buffers.reader);
    if (!built) return std::unexpected(OpenCodeSessionCopyError{Step::aggregate, std::move(built.error())});
    {
        // The inner block ends the writer's life before the transcript way begins, so the two
        // never hold the target at the same time.
        CopyWriter writer(buffers.lines);
        if (write_lines(built->entries, writer)) {
            auto path = canonical_cache_path(provider_id::opencode, first_cwd(built->entries), session_id);
            // A path failure ends the attempt here; the transcript way is taken only when writing
            // lines or putting the copy in place fails.
            if (!path) return std::unexpected(OpenCodeSessionCopyError{Step::cache_path, std::move(path.error())});
            // `put` gets the session by reference and may move from it only once it has succeeded,
            // because on an empty result the fallback below still needs it. The path is given
            // away, as the fallback derives its own.
            if (auto copy = put(writer, built->session, std::move(*path))) return std::move(*copy);
        }
    }
    auto converted = convert_through_transcript(built->entries, session_id);
    if (!converted) return std::unexpected(std::move(converted.error()));
    // This is the last way, so its error is final and goes to the caller.
    return put_text(std::move(built->session), std::move(converted->path), converted->text);
}

}  // namespace

// Only tool uses are checked, since they carry the free-form input. A parsed input 123 levels deep
// fits; one of 124 makes the whole entry unfit.
bool fits_transcript_lines(const OpenCodeJsonLEntry& entry) {
    for (const OpenCodeJsonLContent& item : entry.message.content) {
        const auto* use = std::get_if<OpenCodeToolUseItem>(&item);
        if (use && !fits_transcript_line(use->input)) return false;
    }
    return true;
}

std::expected<OpenCodeSessionCopy, OpenCodeSessionCopyError> write_opencode_session_copy(
    const std::filesystem::path& storage, std::string_view session_id) {
    using Copy = OpenCodeSessionCopy;
    // A single copy has nothing to share, so the buffers live just for this call.
    OpenCodeCopyBuffers buffers;
    return make_copy<Copy>(
        storage, session_id, buffers,
        [](CopyWriter& writer, OpenCodeParsedSession& session, std::filesystem::path path) -> std::optional<Copy> {
            // Commit runs before the session is moved, which keeps it intact for the fallback when
            // commit fails.
            if (!writer.commit(path)) return std::nullopt;
            return Copy{std::move(session), std::move(path), writer.size()};
        },
        [](OpenCodeParsedSession session, std::filesystem::path path,
           const std::string& text) -> std::expected<Copy, OpenCodeSessionCopyError> {
            if (auto written = platform::write_file_atomically(path, text); !written) {
                return std::unexpected(OpenCodeSessionCopyError{Step::write, std::move(written.error())});
            }
            // The size is taken from the text itself, as no CopyWriter is involved on this way.
            return Copy{std::move(session), std::move(path), text.size()};
        });
}

// Takes the caller's buffers so that a worker can reuse them for many sessions; they must not be
// used by two threads at once.
std::expected<StagedOpenCodeSessionCopy, OpenCodeSessionCopyError> stage_opencode_session_copy(
    const std::filesystem::path& storage, std::string_view session_id, OpenCodeCopyBuffers& buffers) {
    using Copy = StagedOpenCodeSessionCopy;
    return make_copy<Copy>(
        storage, session_id, buffers,
        [](CopyWriter& writer, OpenCodeParsedSession& session, std::filesystem::path path) -> std::optional<Copy> {
            auto staged = writer.stage(path);
            // As with a failed commit, the cause is dropped here and the transcript way gets its
            // turn to succeed or name an error.
            if (!staged) return std::nullopt;
            return Copy{OpenCodeSessionCopy{std::move(session), std::move(path), writer.size()}, std::move(*staged)};
        },
        [](OpenCodeParsedSession session, std::filesystem::path path,
           const std::string& text) -> std::expected<Copy, OpenCodeSessionCopyError> {
            auto staged = platform::stage_file(path, text);
            if (!staged) return std::unexpected(OpenCodeSessionCopyError{Step::write, std::move(staged.error())});
            return Copy{OpenCodeSessionCopy{std::move(session), std::move(path), text.size()}, std::move(*staged)};
        });
}

}  // namespace sessalink::providers::opencode
