/*
 * Copies text and puts U+FFFD in place of broken UTF-8. A helper classifies the bytes at one
 * position; the loop then copies the sequence it accepts, or writes one replacement and skips the
 * bytes it rejects.
 */
#include "database/utf8.h"

namespace sessalink::database {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `i`, or 0 with `invalid` set to the number of bytes of
// the maximal invalid prefix to replace.
size_t valid_sequence(std::string_view s, size_t i, size_t& invalid) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    // Some leads narrow the range of the second byte, which shuts out overlong forms (E0 80 80),
    // surrogates (ED A0 80) and values above U+10FFFF (F4 90 80 80).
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
        invalid = 1;
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const bool in_range = i + k < s.size() && byte(i + k) >= (k == 1 ? low : 0x80) &&
                              byte(i + k) <= (k == 1 ? high : 0xBF);
        if (!in_range) {
            // The failing byte is not counted, so it is read again as a possible lead: E2 82 41
            // gives one replacement, then "A".
            invalid = k;
            return 0;
        }
    }
    return length;
}

}  // namespace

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

}  // namespace sessalink::database
