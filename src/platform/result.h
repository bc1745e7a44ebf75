#pragma once

#include <expected>
#include <string>

namespace sessalink {

// Most fallible operations carry their error as the text that reaches the user.
template <typename T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace sessalink
