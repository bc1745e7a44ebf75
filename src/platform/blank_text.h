#pragma once

#include <string_view>

namespace sessalink::platform {

// The text without the ASCII blanks (space, tab, line ends, form feed, vertical tab) at its ends.
std::string_view trim_blanks(std::string_view text);

}  // namespace sessalink::platform
