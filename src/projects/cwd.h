#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sessalink {
namespace platform {
class LineReader;
}

// The working directory of a JSON-lines transcript: the string `cwd` of the first of its first 50
// non-blank lines that parses and is no "file-history-snapshot" entry. Reads no file, never fails.
std::optional<std::string> extract_cwd_from_jsonl(std::string_view text);
// The same for a file, reading no further than the lines it needs; none when it cannot be read.
std::optional<std::string> extract_cwd_from_file(const std::filesystem::path& file);
// The same for the lines `lines` gives from where it stands.
std::optional<std::string> extract_cwd_from_lines(platform::LineReader& lines);

}  // namespace sessalink
