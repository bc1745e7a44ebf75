#pragma once

#include <cstddef>
#include <string_view>

namespace sessalink::platform {

// The index of the first byte at or after `from` that a JSON string cannot hold as it is (a
// quote, a backslash or a control character), or the text's size when there is none. Sixteen
// bytes are checked at once: a tool output of many megabytes has few such bytes.
std::size_t next_json_special_byte(std::string_view text, std::size_t from);

// The same, passing over two-byte escapes too (\" \\ \/ \b \f \n \r \t): the first quote that
// ends a string, control character or other backslash at or after `from`, or the text's size. A
// text full of escaped quotes and tabs is skipped at nearly the speed of a plain one.
std::size_t next_json_string_stop(std::string_view text, std::size_t from);

// Whether `c` after a backslash makes a whole escape of two bytes: " \\ / b f n r t.
bool is_short_json_escape(char c);

}  // namespace sessalink::platform
