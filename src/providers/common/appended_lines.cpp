/*
 * Appends one serialised entry to a string, remembering the old length so that a failure also
 * takes back the line feed pushed before it.
 */
#include "providers/common/appended_lines.h"

#include "canonical/canonical_writer.h"

namespace sessalink {

Status add_canonical_line(std::string& lines, bool& first, const CanonicalEntry& line) {
    const std::size_t before = lines.size();
    if (!first) lines.push_back('\n');
    if (auto written = serialize_canonical_entry(line, lines); !written) {
        lines.resize(before);
        return written;
    }
    first = false;
    return {};
}

}  // namespace sessalink
