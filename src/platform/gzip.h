#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace sessalink::platform {

// Gzip member with a fixed header (no name, modification time 0, OS 255), so equal input gives
// equal bytes.
Result<std::string> gzip_compress(std::string_view bytes);

Result<std::string> gzip_decompress(std::string_view compressed);

}  // namespace sessalink::platform
