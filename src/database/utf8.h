#pragma once

#include <string>
#include <string_view>

namespace sessalink::database {

// The bytes with every maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace sessalink::database
