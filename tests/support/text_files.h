#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sessalink {

// Writes `text` to `path`, creating the folders above it.
void write_text_file(const std::filesystem::path& path, std::string_view text);

// The whole file, or an empty text when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

// Each non-empty line of a JSON-lines file, parsed.
std::vector<nlohmann::json> json_lines(const std::filesystem::path& path);

}  // namespace sessalink
