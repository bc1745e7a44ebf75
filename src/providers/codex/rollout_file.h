#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "canonical/canonical_entry.h"
#include "platform/result.h"
#include "providers/codex/converter.h"
#include "providers/codex/line.h"
#include "providers/common/copy_writer.h"
#include "providers/common/resume_point.h"
#include "providers/common/session_lines.h"

namespace sessalink::providers::codex {

// A line of a rollout file that gives no canonical line. A last line without its line feed that
// does not parse is no fault: it is being written, and the conversion ends before it.
struct LineFault {
    enum class Stage { parse, convert, serialize };
    Stage stage;
    std::size_t number;  // from 1, blank lines counted
    std::string message;
    bool unknown_type = false;  // a well-formed line of a type the reader does not know
};

// Nothing passes over the line; an error fails the whole file with that text.
using LineFaultHandler = std::function<Status(const LineFault&)>;

struct RolloutError {
    bool read_failure = false;   // the file could not be read
    bool write_failure = false;  // the copy could not be written
    std::string message;
};

// One file's canonical lines, valid until the converter's next call.
struct RolloutText {
    std::string_view text;                  // joined by line feeds, none after the last
    std::optional<std::string> cwd;         // of the first canonical line that has one
    std::optional<std::string> session_id;  // the id of the first session-meta line
    std::size_t content_lines = 0;          // lines that are not blank
};

// Where a conversion of a rollout file may go on once lines were appended, with what it carries
// from the lines before.
struct RolloutResume {
    ResumePoint point;
    RolloutContext context;
    std::optional<std::string> cwd;
    std::optional<std::string> session_id;
    std::size_t content_lines = 0;
};

// Converts whole rollout files with reused buffers; one per thread.
class RolloutConverter {
public:
    // With `session_id`, every canonical line carries it as its `sessionId`.
    // With `resume`, also where a later conversion may go on (left empty when none may).
    std::expected<RolloutText, RolloutError> convert(const std::filesystem::path& file,
                                                     std::optional<std::string_view> session_id,
                                                     const LineFaultHandler& on_fault,
                                                     std::optional<RolloutResume>* resume = nullptr);

    // Converts only the lines after `resume` (taken in this same file, see can_resume): the
    // result's text holds their canonical lines, led by a line feed unless `copy_empty`, to be
    // added to the copy, and the rest what a whole conversion gives. `resume` moves on past
    // them; a failure (a last line without its line feed that went into the text among them)
    // leaves it unusable (the caller drops it and converts whole).
    std::expected<RolloutText, RolloutError> convert_appended(const std::filesystem::path& file,
                                                              std::optional<std::string_view> session_id,
                                                              const LineFaultHandler& on_fault, RolloutResume& resume,
                                                              bool copy_empty);

    // The same conversion, its lines written to `copy` instead of kept (the result's text is
    // empty). `lines` is open on the file (the caller has read its head through it); the
    // conversion starts again from its first line.
    std::expected<RolloutText, RolloutError> convert_into(SessionLines& lines, std::optional<std::string_view> session_id,
                                                          const LineFaultHandler& on_fault, CopyWriter& copy);

private:
    // How far a conversion got: after the last line that ended with its line feed, or nothing
    // once a last line without one went into the copy (a longer line may yet replace it).
    struct Progress {
        std::optional<std::uint64_t> resume_offset;
        std::size_t lines_before = 0;
        std::size_t content_lines = 0;  // before the resume offset
    };

    // Goes on from `result` and `context` (a whole conversion starts them empty).
    template <typename Output>
    std::expected<RolloutText, RolloutError> convert_lines(SessionLines& lines,
                                                           std::optional<std::string_view> session_id,
                                                           const LineFaultHandler& on_fault, Output& output,
                                                           RolloutText result, RolloutContext& context,
                                                           Progress& progress);

    Status drop_long_documents(CanonicalEntry& entry);

    SessionLines lines_;
    CodexLineParser parser_;
    CodexEntryConverter converter_;
    std::string text_;
};

}  // namespace sessalink::providers::codex
