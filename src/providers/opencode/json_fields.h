#pragma once

#include <cstdint>
#include <optional>

#include "platform/json_strict.h"

namespace sessalink::providers::opencode {

// Reads an optional field: null and absence are the same.
template <typename Read>
auto optional_of(platform::json::Reader& in, Read read) -> std::optional<decltype(read(in))> {
    if (in.take_null() || !in.ok()) return std::nullopt;
    return read(in);
}

inline std::int64_t read_i64(platform::json::Reader& in) { return in.read_i64(); }

}  // namespace sessalink::providers::opencode
