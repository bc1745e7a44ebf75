#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace sessalink {

// The working directory of a JSON-lines transcript: the string `cwd` of the first of its first 50
// non-blank lines that parses and is no "file-history-snapshot" entry. Reads no file, never fails.
std::optional<std::string> extract_cwd_from_jsonl(std::string_view text);
// The same for a file, reading no further than the lines it needs; none when it cannot be read.
std::optional<std::string> extract_cwd_from_file(const std::filesystem::path& file);

// The parts of that rule, for a reader that takes other members from the same lines: how many
// non-blank lines it looks at, and what one line gives from its top-level "type" and "cwd" (null
// when missing).
inline constexpr std::size_t kCwdSearchLines = 50;
std::optional<std::string> cwd_of_members(const nlohmann::json& type, const nlohmann::json& cwd);

}  // namespace sessalink
