#pragma once

#include <string>
#include <string_view>

namespace sessalink::platform {

// Lower-case hexadecimal digests of the given bytes.
std::string sha256_hex(std::string_view bytes);
std::string md5_hex(std::string_view bytes);

}  // namespace sessalink::platform
