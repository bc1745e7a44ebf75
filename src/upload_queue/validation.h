#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "base/errors.h"

namespace sessalink {

inline constexpr std::uint64_t max_session_file_bytes = 104'857'600;

struct ValidatedPath {
    std::filesystem::path path;  // absolute, links followed
    std::uint64_t size = 0;
};

// Checks that a stored session path names a file under the data folder or an assistant's
// folder and is small enough to upload. Touches nothing on disk.
std::expected<ValidatedPath, AppError> validate_session_file(std::string_view path);

}  // namespace sessalink
