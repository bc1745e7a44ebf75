#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace sessalink {

struct CanonicalEntry;

// Serialises `line` after `lines`, with a line feed before it unless it is the first; a failed line
// leaves `lines` as they were.
Status add_canonical_line(std::string& lines, bool& first, const CanonicalEntry& line);

// The canonical lines that extend a copy, gathered in memory to be added to it in one piece
// (see GrowingCopy): a line feed before each line but the copy's first. Takes the place of a
// CopyWriter in a conversion.
class AppendedLines {
public:
    // `buffer` is reused from conversion to conversion.
    AppendedLines(std::string& buffer, bool copy_empty) : buffer_(buffer), first_(copy_empty) { buffer_.clear(); }

    static Status open(std::string_view /*provider*/) { return {}; }
    // A failed line leaves the lines as they were.
    Status add(const CanonicalEntry& line) { return add_canonical_line(buffer_, first_, line); }
    Status append(const CanonicalEntry& line) { return add(line); }
    static Status flush_when_full() { return {}; }

    std::string_view text() const { return buffer_; }

private:
    std::string& buffer_;
    bool first_;
};

}  // namespace sessalink
