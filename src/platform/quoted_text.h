#pragma once

#include <string>
#include <string_view>

namespace sessalink::platform {

// A text in double quotes with quotes, backslashes and control characters escaped, as reader
// errors and log fields show it.
std::string quote_debug(std::string_view text);

}  // namespace sessalink::platform
