#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/result.h"

namespace sessalink {

// Log files rotate when larger than this, keeping five older generations.
inline constexpr std::uintmax_t log_rotation_bytes = 10'485'760;

// Renames `file` to `file.1`, shifting the older generations up by one; the oldest is replaced.
Status rotate_log_file(const std::filesystem::path& file);

}  // namespace sessalink
