#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace sessalink {

inline constexpr std::uint64_t max_session_file_bytes = 104'857'600;

struct ValidatedPath {
    std::filesystem::path path;  // absolute, links followed
    std::uint64_t size = 0;
};

// Where an assistant keeps its own session files; none when that folder is not known.
using SessionFolder = std::optional<std::filesystem::path> (*)();

// The assistants' folders whose session files an upload may read besides the data folder; the
// set-up names them once, before the upload queue starts.
void allow_session_folders(std::vector<SessionFolder> folders);

// Checks that a stored session path names a file under the data folder or an allowed assistant's
// folder and is small enough to upload. Touches nothing on disk.
std::expected<ValidatedPath, AppError> validate_session_file(std::string_view path);

}  // namespace sessalink
