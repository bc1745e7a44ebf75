#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace sessalink::platform {

bool is_valid_utf8(std::string_view bytes);

// The bytes with every maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The pieces of UTF-8 text between runs of Unicode white space; no piece is empty.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

// The UTF-8 text without leading and trailing Unicode white space.
std::string_view trim_unicode_white_space(std::string_view text);

// Lines split at line feeds: a carriage return before a line feed is dropped and a final line feed
// starts no empty line, so "" has no line and "a\r\nb\n" has two.
std::vector<std::string_view> split_lines(std::string_view text);

// The whole of a regular file as UTF-8 text, at most longest_line() bytes. The error is the
// system's reason, a refusal (not a regular file, too large), or
// "stream did not contain valid UTF-8".
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace sessalink::platform
