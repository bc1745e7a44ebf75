/*
 * Finds the next byte of a JSON string that needs attention, in blocks of sixteen where SSE2
 * exists and byte by byte for the rest. The search for a string's stop repeats that scan and steps
 * over short escapes.
 */
#include "platform/json_special_bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sessalink::platform {

namespace {

constexpr bool is_special(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

}  // namespace

bool is_short_json_escape(char c) {
    switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': return true;
        default: return false;
    }
}

// SSE2 is part of x86-64; elsewhere the byte loop does it all.
std::size_t next_json_special_byte(std::string_view text, std::size_t from) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i last_control = _mm_set1_epi8(0x1F);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // The unsigned maximum with 0x1F stays 0x1F just for bytes 0x00 to 0x1F; a signed
        // comparison would count UTF-8 bytes from 0x80 as control characters.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(chunk, last_control), last_control);
        const __m128i special = _mm_or_si128(
            control, _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        // Bit n stands for byte i + n, so the lowest set bit is the first hit.
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    while (i < text.size() && !is_special(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

std::size_t next_json_string_stop(std::string_view text, std::size_t from) {
    for (std::size_t i = from;; i += 2) {
        i = next_json_special_byte(text, i);
        // In a\"b" the scan stops at 1, goes on from 3 and returns the quote at 4.
        if (i + 1 >= text.size() || text[i] != '\\' || !is_short_json_escape(text[i + 1])) return i;
    }
}

}  // namespace sessalink::platform
