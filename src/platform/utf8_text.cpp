/*
 * Validates, repairs, splits and trims UTF-8 text. The splitting and trimming functions return
 * views into the caller's text, which must outlive them. They decode without checking validity and
 * merely stay inside the text when it is malformed; `to_valid_utf8` is the one that replaces bad
 * bytes, and `read_utf8_file` refuses them.
 */
#include "platform/utf8_text.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <simdjson.h>

#include "platform/regular_file.h"

namespace sessalink::platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `i`, or 0 with `invalid` set to the number of bytes of
// the maximal invalid prefix to replace.
size_t valid_sequence(std::string_view s, size_t i, size_t& invalid) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    // Only the second byte has a range that depends on the lead. After E0 and F0 the lower values
    // would be overlong forms, after ED the upper ones would be surrogates, and after F4 they
    // would pass U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Stray continuation bytes, C0 and C1 (always overlong) and leads above F4 can start no
        // sequence, so each is replaced alone.
        invalid = 1;
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const bool in_range = i + k < s.size() && byte(i + k) >= (k == 1 ? low : 0x80) &&
                              byte(i + k) <= (k == 1 ? high : 0xBF);
        if (!in_range) {
            // The bytes before `k` were good and are replaced together; the byte at `k` is read
            // again as a possible lead. E2 82 41 gives one U+FFFD and then "A". Since `k` is at
            // least 1, the caller's loop always advances.
            invalid = k;
            return 0;
        }
    }
    return length;
}

// Length of the UTF-8 sequence that starts with `lead`, 1 for a stray byte.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xf0) return 4;
    if (lead >= 0xe0) return 3;
    if (lead >= 0xc0) return 2;
    return 1;
}

// Takes one sequence of one to four bytes, masks off the marker bits and joins the rest: E2 82 AC
// gives 0x2000 + 0x80 + 0x2C = U+20AC.
char32_t decode(std::string_view bytes) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
    switch (bytes.size()) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1f) << 6) | (b(1) & 0x3f);
        case 3: return ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f);
    }
}

// The character at the front of `text` (not empty) and its length in bytes.
std::pair<char32_t, std::size_t> front_char(std::string_view text) {
    // The text may end inside a sequence; without the limit the length would run past its end.
    const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text.front())), text.size());
    return {decode(text.substr(0, length)), length};
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        const auto [c, length] = front_char(text.substr(index));
        if (is_unicode_white_space(c)) {
            // A second white space character in a row finds `index` equal to `start`, so no empty
            // piece is added.
            if (index > start) pieces.push_back(text.substr(start, index - start));
            start = index + length;
        }
        index += length;
    }
    if (text.size() > start) pieces.push_back(text.substr(start));
    return pieces;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto [c, length] = front_char(text);
        if (!is_unicode_white_space(c)) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back over continuation bytes to the lead of the last character, by at most three,
        // so `decode` gets no more than four bytes.
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80)
            --start;
        if (!is_unicode_white_space(decode(text.substr(start)))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

bool is_valid_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t invalid = 0;
        const size_t length = valid_sequence(bytes, i, invalid);
        if (length) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append(kReplacement);
            i += invalid;
        }
    }
    return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        // Only a carriage return before a line feed goes: an unterminated last line "a\r" keeps
        // it.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Going on would add 1 to `npos`, which wraps to 0, and the loop would never end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto bytes = read_regular_file(path, longest_line());
    if (!bytes) return bytes;
    if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
    return bytes;
}

}  // namespace sessalink::platform
