#pragma once

// Reading and writing of the small settings files in the data folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/result.h"

namespace sessalink::settings {

// The whole file as UTF-8 text without a leading byte order mark; nullopt when it does not exist.
// Anything but a regular file of a few megabytes at most (a FIFO, a device, a link to itself) is an
// error that names the file.
Result<std::optional<std::string>> read_settings_file(const std::filesystem::path& path);

// Replaces the file atomically.
Status write_settings_file(const std::filesystem::path& path, std::string_view text,
                           std::optional<mode_t> mode = std::nullopt);

// Appends `"key": value` pieces of the two-space pretty form.
void append_pretty_key(std::string& out, std::string_view key, std::string_view indent = "  ");
void append_json_text(std::string& out, std::string_view text);
void append_optional_json_text(std::string& out, const std::optional<std::string>& text);

}  // namespace sessalink::settings
