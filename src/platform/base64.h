#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace sessalink::platform {

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);

// Accepts only padded standard Base64 (no line breaks or spaces).
Result<std::string> base64_decode(std::string_view text);

}  // namespace sessalink::platform
