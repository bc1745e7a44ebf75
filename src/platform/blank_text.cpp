/*
 * Measures from the first to the last non-blank character and returns that stretch of the caller's
 * own storage.
 */
#include "platform/blank_text.h"

namespace sessalink::platform {

std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace sessalink::platform
