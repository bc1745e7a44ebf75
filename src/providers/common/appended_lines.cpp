#include "providers/common/appended_lines.h"

#include "canonical/canonical_writer.h"

namespace sessalink {

Status AppendedLines::add(const CanonicalEntry& line) {
    const std::size_t before = buffer_.size();
    if (!first_) buffer_.push_back('\n');
    if (auto written = serialize_canonical_entry(line, buffer_); !written) {
        buffer_.resize(before);
        return written;
    }
    first_ = false;
    return {};
}

}  // namespace sessalink
