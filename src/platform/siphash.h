#pragma once

#include <cstdint>
#include <string_view>

namespace sessalink::platform {

// SipHash-1-3 with both keys zero: a stable 64-bit hash of bytes for identifiers that must be
// the same on every run.
std::uint64_t siphash13(std::string_view bytes);

}  // namespace sessalink::platform
