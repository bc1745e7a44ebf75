#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "providers/codex/converter.h"
#include "providers/codex/line.h"
#include "providers/common/copy_writer.h"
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

// Converts whole rollout files with reused buffers; one per thread.
class RolloutConverter {
public:
    // With `session_id`, every canonical line carries it as its `sessionId`.
    std::expected<RolloutText, RolloutError> convert(const std::filesystem::path& file,
                                                     std::optional<std::string_view> session_id,
                                                     const LineFaultHandler& on_fault);

    // The same conversion, its lines written to `copy` instead of kept (the result's text is
    // empty). `lines` is open on the file (the caller has read its head through it); the
    // conversion starts again from its first line.
    std::expected<RolloutText, RolloutError> convert_into(SessionLines& lines, std::optional<std::string_view> session_id,
                                                          const LineFaultHandler& on_fault, CopyWriter& copy);

private:
    template <typename Output>
    std::expected<RolloutText, RolloutError> convert_lines(SessionLines& lines,
                                                           std::optional<std::string_view> session_id,
                                                           const LineFaultHandler& on_fault, Output& output);

    SessionLines lines_;
    CodexLineParser parser_;
    CodexEntryConverter converter_;
    std::string text_;
};

}  // namespace sessalink::providers::codex
