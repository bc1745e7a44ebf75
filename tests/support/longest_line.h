#pragma once

#include <cstddef>

#include "platform/regular_file.h"

namespace sessalink::testing {

// Lowers the longest line a read accepts for one scope, so a test need not write 256 MiB.
class LongestLine {
public:
    explicit LongestLine(std::size_t bytes) { platform::set_longest_line(bytes); }
    ~LongestLine() { platform::set_longest_line(platform::kLongestLine); }
    LongestLine(const LongestLine&) = delete;
    LongestLine& operator=(const LongestLine&) = delete;
};

}  // namespace sessalink::testing
