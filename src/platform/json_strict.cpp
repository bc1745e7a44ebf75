/*
 * Reads JSON through one Reader interface from two sources: raw text scanned by index, or an
 * already built nlohmann::json walked by pointer and iterator. The first error is kept, and reads
 * after it return empty defaults, so callers may check ok() late. An object or array is begun,
 * then advanced key by key or element by element, with one value read after each step, until the
 * advance reports the end and closes the frame. RecordReader sits on either source and turns the
 * keys of an object into indexes of a fixed list.
 */
#include "platform/json_strict.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <simdjson.h>

#include "platform/json_special_bytes.h"
#include "platform/quoted_text.h"

namespace sessalink::platform::json {
namespace {

// Reasons only; fail_at puts the line and column behind them.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";

// These take an int so that the -1 which peek_non_space gives at the end of the text belongs to
// neither class.
bool is_space(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes one code point as one to four bytes: 0xE9 becomes 0xC3 0xA9. A surrogate would come out
// as invalid UTF-8, so escape refuses or joins surrogates before it calls this.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Shortest round-trip digits, laid out in plain notation for moderate exponents and
// in scientific notation otherwise ("1.0", "0.001", "1e16", "1.5e-7").
std::string format_float(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    // At most 24 characters come out, as for -1.7976931348623157e+308, so the buffer is large
    // enough.
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    std::string result;
    if (text.front() == '-') {
        result += '-';
        text.remove_prefix(1);
    }
    auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    std::string_view exponent_text = text.substr(e + 1);
    // std::from_chars accepts a minus but no plus.
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
    const int k = kk - length;
    // kk is the place of the decimal point counted from the first digit, and k the number of zeros
    // missing before it. 1500 has the digits 15, kk 4 and k 2, which gives 1500.0.
    if (k >= 0 && kk <= 16) {
        result += digits;
        result.append(static_cast<std::size_t>(k), '0');
        result += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 12.5 has the digits 125 and kk 2.
        result += digits.substr(0, static_cast<std::size_t>(kk));
        result += '.';
        result += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 0.001 has the digit 1 and kk -2, so two zeros go between the point and the digit. The
        // smallest power of ten written this way is 0.00001, with kk -4.
        result += "0.";
        result.append(static_cast<std::size_t>(-kk), '0');
        result += digits;
    } else {
        // A single digit gets no point: 1e16 has kk 17 and is written as 1e16, while 1.5e-7 has
        // two digits and kk -6.
        result += digits[0];
        if (length > 1) {
            result += '.';
            result += digits.substr(1);
        }
        result += fmt::format("e{}", kk - 1);
    }
    return result;
}

// Keeps the kind of the number, so that an integer above the signed 64-bit range stays an exact
// unsigned one.
nlohmann::json to_json(const Number& number) {
    switch (number.kind) {
        case Number::Kind::unsigned_integer: return number.u;
        case Number::Kind::signed_integer: return number.i;
        case Number::Kind::floating: break;
    }
    return number.f;
}

// Decides, for a token that std::from_chars found out of range, whether it overflowed
// (true) or underflowed towards zero.
bool overflows(std::string_view token) {
    if (token.front() == '-') token.remove_prefix(1);
    std::size_t i = 0;
    // The power of ten of the first digit that is not zero, before the exponent is added: 123
    // gives 2 and 0.001 gives -3.
    long long magnitude = 0;
    bool significant = false;
    while (i < token.size() && is_digit(token[i])) {
        if (significant || token[i] != '0') {
            if (significant) ++magnitude;
            significant = true;
        }
        ++i;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        while (i < token.size() && is_digit(token[i])) {
            if (!significant) {
                --magnitude;
                if (token[i] != '0') significant = true;
            }
            ++i;
        }
    }
    long long exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        bool negative = false;
        if (token[i] == '+' || token[i] == '-') negative = token[i++] == '-';
        // The cap keeps exponent * 10 inside long long however many digits the exponent has.
        for (; i < token.size(); ++i) exponent = std::min(exponent * 10 + (token[i] - '0'), 1LL << 40);
        if (negative) exponent = -exponent;
    }
    // Tokens that get here lie far from 1 on either side, so the sign of the sum is enough: 1e400
    // gives 400 and overflows, 0.001e-400 gives -403 and does not.
    return significant && magnitude + exponent > 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

// Words a value for the "invalid type" messages: scalars with their content, containers by kind
// alone. Floats go through format_float, so 1.0 is shown as `1.0` and can be told from the integer
// `1`.
std::string describe(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
        case Type::discarded: return "null";
        case Type::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Type::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Type::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Type::number_float: return fmt::format("floating point `{}`", format_float(value.get<double>()));
        case Type::string: return "string " + quote_debug(value.get_ref<const std::string&>());
        case Type::array: return "sequence";
        case Type::binary: return "byte array";
        case Type::object: break;
    }
    return "map";
}

// ---- Reader

void Reader::set_error(std::string message) {
    // Later faults are often mere consequences of the first, and callers go on after a failure, so
    // a later message must not replace the first one.
    if (!error_) error_ = std::move(message);
}

std::optional<std::string> Reader::read_optional_string() {
    // take_null gives false both for another value and for a broken literal such as nux; ok()
    // tells the two apart.
    if (take_null() || !ok()) return std::nullopt;
    return read_string();
}

std::string Reader::read_path() {
    std::string path = read_string();
    if (ok() && path.find('\0') != std::string::npos) fail("a path must not contain a NUL character");
    return path;
}

// Checks the range before each cast. For u32, 4294967295 passes, 4294967296 and -1 fail as invalid
// values, and 1.0 fails as a wrong type although it is whole. The 0 returned on failure looks like
// a real 0, so only ok() shows the difference.
template <typename T>
T Reader::read_integer(std::string_view expected) {
    auto number = read_number(expected);
    if (!number) return 0;
    switch (number->kind) {
        case Number::Kind::unsigned_integer:
            if (number->u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                return static_cast<T>(number->u);
            }
            fail(fmt::format("invalid value: integer `{}`, expected {}", number->u, expected));
            return 0;
        case Number::Kind::signed_integer:
            // Both readers give the signed kind to negative numbers only. So the lower bound is
            // the only one to check, and for an unsigned T no such number fits.
            if constexpr (std::is_signed_v<T>) {
                if (number->i >= std::numeric_limits<T>::min()) return static_cast<T>(number->i);
            }
            fail(fmt::format("invalid value: integer `{}`, expected {}", number->i, expected));
            return 0;
        case Number::Kind::floating: break;
    }
    fail(fmt::format("invalid type: {}, expected {}", describe(number->f), expected));
    return 0;
}

std::uint32_t Reader::read_u32() { return read_integer<std::uint32_t>("u32"); }
std::uint64_t Reader::read_u64() { return read_integer<std::uint64_t>("u64"); }
std::int64_t Reader::read_i64() { return read_integer<std::int64_t>("i64"); }

// Integers are accepted as well, but beyond 2^53 the conversion may round: 9007199254740993
// becomes 9007199254740992.
double Reader::read_f64() {
    auto number = read_number("f64");
    if (!number) return 0;
    switch (number->kind) {
        case Number::Kind::unsigned_integer: return static_cast<double>(number->u);
        case Number::Kind::signed_integer: return static_cast<double>(number->i);
        case Number::Kind::floating: break;
    }
    return number->f;
}

// ---- TextReader

TextReader::TextReader(std::string_view text) : text_(text) {}

void TextReader::fail_at(std::string_view reason, std::size_t index) {
    if (!ok()) return;
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (text_[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    set_error(fmt::format("{} at line {} column {}", reason, line, column));
}

// Errors about the byte just looked at include that byte in their column.
void TextReader::fail_peek(std::string_view reason) { fail_at(reason, std::min(text_.size(), index_ + 1)); }

void TextReader::fail(std::string_view reason) { fail_here(reason); }

int TextReader::peek_non_space() {
    while (index_ < text_.size() && is_space(text_[index_])) ++index_;
    // Through unsigned char, a byte of 0x80 or more stays positive and cannot be taken for the -1
    // of the end.
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
}

// Moves to the start of the next value (past the colon after a key); -1 on failure.
int TextReader::peek_value() {
    if (!ok()) return -1;
    // next_key leaves the colon unread, so that a fault found on the key itself is still reported
    // next to the key. The first value read after it takes the colon here, once.
    if (pending_colon_) {
        int c = peek_non_space();
        if (c != ':') {
            fail_peek(c < 0 ? kEofObject : "expected `:`");
            return -1;
        }
        ++index_;
        pending_colon_ = false;
    }
    int c = peek_non_space();
    if (c < 0) fail_peek(kEofValue);
    return c;
}

// Expects index_ on the opening bracket, and checks the depth before stepping over it so that the
// error points at the bracket. The limit bounds the recursion of parse_any: a start value of n
// allows n - 1 containers to be open at once.
bool TextReader::enter() {
    if (--remaining_depth_ == 0) {
        fail_peek("recursion limit exceeded");
        return false;
    }
    ++index_;
    frames_.push_back({});
    return true;
}

// Expects index_ on the closing bracket. The Frame reference held by next_key or next_element is
// dangling after the pop, which is why both return right after this call.
void TextReader::leave() {
    ++index_;
    ++remaining_depth_;
    frames_.pop_back();
}

// Matches the rest of a literal whose first letter the caller has passed. A wrong byte is consumed
// before the error is set, so that the position includes it. What follows the literal is not
// looked at: in nullx the x is left for the next step to refuse.
bool TextReader::ident(std::string_view rest) {
    for (char expected : rest) {
        if (index_ >= text_.size()) {
            fail_here(kEofValue);
            return false;
        }
        if (text_[index_++] != expected) {
            fail_here("expected ident");
            return false;
        }
    }
    return true;
}

// Reads a number at the current byte ('-' or a digit). When ignoring, only the
// grammar is checked and the messages for a cut-off number differ, as when the
// value is being skipped.
std::optional<Number> TextReader::number(bool ignoring) {
    const std::size_t start = index_;
    const std::size_t size = text_.size();
    const std::string_view cut_off = ignoring ? kInvalidNumber : kEofValue;
    auto digit_at = [&](std::size_t i) { return i < size && is_digit(text_[i]); };

    const bool negative = text_[index_] == '-';
    if (negative) ++index_;
    if (index_ >= size) {
        fail_here(cut_off);
        return std::nullopt;
    }
    const char first = text_[index_++];
    // A leading zero stands alone: 0 and 0.5 pass, while 01 is refused at the 1.
    if (first == '0') {
        if (digit_at(index_)) {
            fail_peek(kInvalidNumber);
            return std::nullopt;
        }
    } else if (is_digit(first)) {
        while (digit_at(index_)) ++index_;
    } else {
        fail_here(kInvalidNumber);
        return std::nullopt;
    }
    const std::size_t integer_end = index_;
    if (index_ < size && text_[index_] == '.') {
        ++index_;
        // The grammar wants a digit after the point, so 1. and 1.e5 fail.
        if (!digit_at(index_)) {
            fail_peek(index_ >= size ? cut_off : kInvalidNumber);
            return std::nullopt;
        }
        while (digit_at(index_)) ++index_;
    }
    if (index_ < size && (text_[index_] == 'e' || text_[index_] == 'E')) {
        ++index_;
        if (index_ < size && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
        if (index_ >= size) {
            fail_here(cut_off);
            return std::nullopt;
        }
        if (!is_digit(text_[index_++])) {
            fail_here(kInvalidNumber);
            return std::nullopt;
        }
        while (digit_at(index_)) ++index_;
    }
    // Stands for success only; skip_value does not look at its content.
    if (ignoring) return Number{};

    const std::string_view token = text_.substr(start, index_ - start);
    // Without a fraction or exponent the token is an integer: 10 stays one, while 10.0 and 1e1
    // become doubles. An integer too large for 64 bits, such as 18446744073709551616, makes
    // std::from_chars fail and is read as a double below.
    if (index_ == integer_end) {
        std::uint64_t magnitude = 0;
        const char* digits = token.data() + (negative ? 1 : 0);
        auto parsed = std::from_chars(digits, token.data() + token.size(), magnitude);
        if (parsed.ec == std::errc{}) {
            if (!negative) return Number{.kind = Number::Kind::unsigned_integer, .u = magnitude};
            // -0 and integers below the signed range become floating point.
            if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
                // Negates in unsigned arithmetic, because 2^63 has no positive signed form; it
                // comes out as -9223372036854775808.
                return Number{.kind = Number::Kind::signed_integer, .i = static_cast<std::int64_t>(0 - magnitude)};
            }
        }
    }
    double value = 0;
    auto parsed = std::from_chars(token.data(), token.data() + token.size(), value);
    // std::from_chars gives the same error for too large and too small and leaves the value alone,
    // so the token itself must decide: 1e400 is refused, 1e-400 becomes 0.0 and -1e-400 becomes
    // -0.0.
    if (parsed.ec == std::errc::result_out_of_range) {
        if (overflows(token)) {
            fail_here("number out of range");
            return std::nullopt;
        }
        value = negative ? -0.0 : 0.0;
    }
    if (std::isinf(value)) {
        fail_here("number out of range");
        return std::nullopt;
    }
    return Number{.kind = Number::Kind::floating, .f = value};
}

std::optional<std::uint16_t> TextReader::hex4() {
    // index_ is at most the text's size here, so the subtraction cannot wrap. With fewer than four
    // bytes left, the string counts as unterminated before any digit is judged.
    if (text_.size() - index_ < 4) {
        index_ = text_.size();
        fail_here(kEofString);
        return std::nullopt;
    }
    std::uint16_t value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hex_value(text_[index_++]);
        if (digit < 0) {
            fail_here(kInvalidEscape);
            return std::nullopt;
        }
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

// Reads one escape after its backslash into `out`; surrogates must pair up.
bool TextReader::escape(std::string& out) {
    if (index_ >= text_.size()) {
        fail_here(kEofString);
        return false;
    }
    switch (text_[index_++]) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: fail_here(kInvalidEscape); return false;
    }
    auto lead = hex4();
    if (!lead) return false;
    // A trailing surrogate has no meaning without a leading one before it.
    if (*lead >= 0xDC00 && *lead <= 0xDFFF) {
        fail_here(kLoneSurrogate);
        return false;
    }
    if (*lead < 0xD800 || *lead > 0xDBFF) {
        append_utf8(out, *lead);
        return true;
    }
    for (char expected : {'\\', 'u'}) {
        if (index_ >= text_.size()) {
            fail_here(kEofString);
            return false;
        }
        if (text_[index_++] != expected) {
            fail_here("unexpected end of hex escape");
            return false;
        }
    }
    auto trail = hex4();
    if (!trail) return false;
    if (*trail < 0xDC00 || *trail > 0xDFFF) {
        fail_here(kLoneSurrogate);
        return false;
    }
    append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(*lead) - 0xD800) << 10) + (*trail - 0xDC00));
    return true;
}

bool TextReader::skip_escape() {
    if (index_ >= text_.size()) {
        fail_here(kEofString);
        return false;
    }
    const char escaped = text_[index_++];
    if (is_short_json_escape(escaped)) return true;
    // Four hex digits are enough here; hex4 is called to move past them and its value is dropped.
    if (escaped == 'u') return hex4().has_value();
    fail_here(kInvalidEscape);
    return false;
}

// Moves to the next quote, backslash or control character of a string; false at the end of the
// text, which is an unterminated string.
bool TextReader::skip_plain_chars() {
    index_ = next_json_special_byte(text_, index_);
    if (index_ < text_.size()) return true;
    fail_here(kEofString);
    return false;
}

// Reads the rest of a string after its opening quote.
std::optional<std::string> TextReader::string_body() {
    std::string out;
    // Start of the plain run not yet copied. Runs are appended whole and escapes singly: ab\tcd
    // adds ab, then a tab, then cd, with the segment moved behind the escape each time.
    std::size_t segment = index_;
    while (true) {
        if (!skip_plain_chars()) return std::nullopt;
        out.append(text_.substr(segment, index_ - segment));
        const char c = text_[index_++];
        if (c == '"') {
            // Decoded escapes add only whole characters, so a fault found here comes from the raw
            // bytes of the text. The check waits for the closing quote and runs once per string.
            if (!is_valid_utf8(out)) {
                fail_here("invalid unicode code point");
                return std::nullopt;
            }
            return out;
        }
        if (c != '\\') {
            fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            return std::nullopt;
        }
        if (!escape(out)) return std::nullopt;
        segment = index_;
    }
}

// Passes the same strings as string_body but builds nothing and leaves the UTF-8 unchecked, so a
// caller that needs valid text must check it separately.
bool TextReader::skip_string_body() {
    while (true) {
        index_ = next_json_string_stop(text_, index_);
        if (index_ >= text_.size()) {
            fail_here(kEofString);
            return false;
        }
        const char c = text_[index_++];
        if (c == '"') return true;
        if (c != '\\') {
            fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            return false;
        }
        if (!skip_escape()) return false;
    }
}

// Reports a value of the wrong kind: a scalar is read first (its own faults come
// first) and the error stands after it; an array or object is reported at its
// opening bracket.
void TextReader::invalid_type(std::string_view expected) {
    // Starts as null, which is already the right value for the n case.
    nlohmann::json found;
    switch (peek_non_space()) {
        case 'n':
            ++index_;
            if (!ident("ull")) return;
            break;
        case 't':
            ++index_;
            if (!ident("rue")) return;
            found = true;
            break;
        case 'f':
            ++index_;
            if (!ident("alse")) return;
            found = false;
            break;
        case '"': {
            ++index_;
            auto text = string_body();
            if (!text) return;
            found = std::move(*text);
            break;
        }
        case '[': fail_here(fmt::format("invalid type: sequence, expected {}", expected)); return;
        case '{': fail_here(fmt::format("invalid type: map, expected {}", expected)); return;
        default: {
            int c = peek_non_space();
            if (c != '-' && !is_digit(c)) {
                fail_peek("expected value");
                return;
            }
            auto number_read = number(false);
            if (!number_read) return;
            found = to_json(*number_read);
        }
    }
    // A string read that meets 12 reports: invalid type: integer `12`, expected a string.
    fail_here(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

// After true the caller goes on with next_key until it gives nothing, because that call also steps
// over the closing brace and drops the frame.
bool TextReader::begin_object(std::string_view expected) {
    int c = peek_value();
    if (c < 0) return false;
    if (c != '{') {
        invalid_type(expected);
        return false;
    }
    return enter();
}

bool TextReader::begin_array(std::string_view expected) {
    int c = peek_value();
    if (c < 0) return false;
    if (c != '[') {
        invalid_type(expected);
        return false;
    }
    return enter();
}

// Gives nothing at the closing brace and on an error alike; ok() tells which. The value of the key
// before must have been read or skipped, otherwise its colon is met here and refused.
std::optional<std::string> TextReader::next_key() {
    if (!ok()) return std::nullopt;
    Frame& frame = frames_.back();
    int c = peek_non_space();
    if (c == '}') {
        leave();
        return std::nullopt;
    }
    // frame.first holds until the first key. A comma in that place, as in {,"a":1}, is not
    // consumed and fails below as a key that is not a string.
    if (c == ',' && !frame.first) {
        ++index_;
        c = peek_non_space();
    } else if (c < 0) {
        fail_peek(kEofObject);
        return std::nullopt;
    } else if (frame.first) {
        frame.first = false;
    } else {
        fail_peek("expected `,` or `}`");
        return std::nullopt;
    }
    if (c == '"') {
        ++index_;
        auto key = string_body();
        if (!key) return std::nullopt;
        // A fault found on the key (a repeated field) stands after the white space that follows it.
        peek_non_space();
        pending_colon_ = true;
        return key;
    }
    // A brace can only get here after a comma, since one without a comma has closed the object
    // above.
    fail_peek(c == '}' ? "trailing comma" : c < 0 ? kEofValue : "key must be a string");
    return std::nullopt;
}

// After true, index_ stands on the first byte of the element and nothing of it has been read.
// Whether a value really starts there is for the next read to find: [,1] passes here and then
// fails with "expected value".
bool TextReader::next_element() {
    if (!ok()) return false;
    Frame& frame = frames_.back();
    int c = peek_non_space();
    if (c == ']') {
        leave();
        return false;
    }
    if (c == ',' && !frame.first) {
        ++index_;
        c = peek_non_space();
    } else if (c < 0) {
        fail_peek(kEofList);
        return false;
    } else if (frame.first) {
        frame.first = false;
    } else {
        fail_peek("expected `,` or `]`");
        return false;
    }
    if (c == ']' || c < 0) {
        fail_peek(c < 0 ? kEofValue : "trailing comma");
        return false;
    }
    return true;
}

// For any other value only white space and a pending colon are consumed, so a typed read can
// follow, as in read_optional_string.
bool TextReader::take_null() {
    if (peek_value() != 'n') return false;
    ++index_;
    return ident("ull");
}

std::string TextReader::read_string() {
    int c = peek_value();
    if (c < 0) return {};
    if (c != '"') {
        invalid_type("a string");
        return {};
    }
    ++index_;
    return string_body().value_or(std::string{});
}

// False stands for the literal and for a failure, so ok() has to be checked before the answer is
// used.
bool TextReader::read_bool() {
    int c = peek_value();
    if (c < 0) return false;
    if (c == 't' || c == 'f') {
        ++index_;
        return ident(c == 't' ? "rue" : "alse") && c == 't';
    }
    invalid_type("a boolean");
    return false;
}

std::optional<Number> TextReader::read_number(std::string_view expected) {
    int c = peek_value();
    if (c < 0) return std::nullopt;
    if (c == '-' || is_digit(c)) return number(false);
    invalid_type(expected);
    return std::nullopt;
}

// Calls itself for each nested container, within the depth that enter allows. After an error it
// may return a half-filled array or object; read_value replaces that with null.
nlohmann::json TextReader::parse_any() {
    int c = peek_value();
    if (c < 0) return {};
    switch (c) {
        case 'n':
            ++index_;
            ident("ull");
            return {};
        case 't':
            ++index_;
            ident("rue");
            return true;
        case 'f':
            ++index_;
            ident("alse");
            return false;
        case '"': {
            ++index_;
            auto text = string_body();
            return text ? nlohmann::json(std::move(*text)) : nlohmann::json();
        }
        case '[': {
            if (!enter()) return {};
            auto array = nlohmann::json::array();
            while (next_element()) {
                array.push_back(parse_any());
            }
            return array;
        }
        case '{': {
            if (!enter()) return {};
            auto object = nlohmann::json::object();
            while (auto key = next_key()) {
                auto value = parse_any();
                if (!ok()) break;
                // Assignment lets the last of a repeated key win: {"a":1,"a":2} gives 2.
                object[std::move(*key)] = std::move(value);
            }
            return object;
        }
        default:
            if (c == '-' || is_digit(c)) {
                auto read = number(false);
                return read ? to_json(*read) : nlohmann::json();
            }
            fail_peek("expected value");
            return {};
    }
}

nlohmann::json TextReader::read_value() {
    auto value = parse_any();
    return ok() ? value : nlohmann::json();
}

// Skips with an explicit stack, so skipped values have no nesting limit; a skipped
// value gets the grammar checks only (no number range or surrogate checks).
void TextReader::skip_value() {
    if (peek_value() < 0) return;
    // Opening brackets of the containers around the innermost one, which is held apart in
    // `enclosing`. In [[1]] the second bracket moves the first one in here.
    std::vector<char> outer;
    std::optional<char> enclosing;
    while (true) {
        int c = peek_non_space();
        std::optional<char> opened;
        switch (c) {
            case -1: fail_peek(kEofValue); return;
            case 'n':
                ++index_;
                if (!ident("ull")) return;
                break;
            case 't':
                ++index_;
                if (!ident("rue")) return;
                break;
            case 'f':
                ++index_;
                if (!ident("alse")) return;
                break;
            case '"':
                ++index_;
                if (!skip_string_body()) return;
                break;
            case '[':
            case '{':
                if (enclosing) outer.push_back(*enclosing);
                enclosing.reset();
                ++index_;
                opened = static_cast<char>(c);
                break;
            default:
                if (c != '-' && !is_digit(c)) {
                    fail_peek("expected value");
                    return;
                }
                if (!number(true)) return;
        }

        // After a finished value a comma or a closing bracket may come; right after an opening
        // bracket only the closing one or a first entry.
        bool accept_comma = true;
        char frame;
        if (opened) {
            accept_comma = false;
            frame = *opened;
        } else if (enclosing) {
            frame = *enclosing;
            enclosing.reset();
        } else if (!outer.empty()) {
            frame = outer.back();
            outer.pop_back();
        } else {
            // A scalar outside any container is the whole value.
            return;
        }

        // Closes every container that ends at this point: after the 1 of [[1]] the first ] takes
        // the outer frame off the stack and the second one returns.
        while (true) {
            int d = peek_non_space();
            if (d == ',' && accept_comma) {
                ++index_;
                // A closing bracket straight after the comma is no longer accepted: [1,] fails as
                // a missing value and {"a":1,} as a key that is not a string.
                break;
            }
            if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                ++index_;
                if (outer.empty()) return;
                frame = outer.back();
                outer.pop_back();
                accept_comma = true;
                continue;
            }
            if (d < 0) {
                fail_peek(frame == '[' ? kEofList : kEofObject);
                return;
            }
            if (accept_comma) {
                fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
                return;
            }
            break;
        }

        // In an object the key and its colon are passed here, so that the outer loop starts at a
        // value in both kinds of container.
        if (frame == '{') {
            int d = peek_non_space();
            if (d != '"') {
                fail_peek(d < 0 ? kEofObject : "key must be a string");
                return;
            }
            ++index_;
            if (!skip_string_body()) return;
            d = peek_non_space();
            if (d != ':') {
                fail_peek(d < 0 ? kEofObject : "expected `:`");
                return;
            }
            ++index_;
        }
        enclosing = frame;
    }
}

// Call it after the value has been read: only white space may be left, so 1 2 fails at the 2.
void TextReader::finish() {
    if (!ok()) return;
    if (peek_non_space() >= 0) fail_peek("trailing characters");
}

// ---- ValueReader

ValueReader::ValueReader(const nlohmann::json& root) : current_(&root) {}

// Hands out the current value once. Until next_key or next_element sets another, further reads get
// a null pointer and return their defaults without setting an error.
const nlohmann::json* ValueReader::take() {
    if (!ok()) return nullptr;
    return std::exchange(current_, nullptr);
}

void ValueReader::fail(std::string_view reason) { set_error(std::string(reason)); }

void ValueReader::invalid_type(const nlohmann::json& found, std::string_view expected) {
    fail(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

bool ValueReader::begin_object(std::string_view expected) {
    const auto* value = take();
    if (!value) return false;
    if (!value->is_object()) {
        invalid_type(*value, expected);
        return false;
    }
    // The frame points into the document, which must outlive the reader and stay unchanged while
    // it is read.
    frames_.push_back({value, value->begin()});
    return true;
}

bool ValueReader::begin_array(std::string_view expected) {
    const auto* value = take();
    if (!value) return false;
    if (!value->is_array()) {
        invalid_type(*value, expected);
        return false;
    }
    frames_.push_back({value, value->begin()});
    return true;
}

std::optional<std::string> ValueReader::next_key() {
    if (!ok()) return std::nullopt;
    Frame& frame = frames_.back();
    if (frame.next == frame.container->end()) {
        frames_.pop_back();
        return std::nullopt;
    }
    // Replaces a value the caller left unread, where TextReader would fail. Keys come in the order
    // of the nlohmann::json object, sorted by name, with repeated ones already merged.
    current_ = &frame.next.value();
    std::string key = frame.next.key();
    ++frame.next;
    return key;
}

bool ValueReader::next_element() {
    if (!ok()) return false;
    Frame& frame = frames_.back();
    if (frame.next == frame.container->end()) {
        frames_.pop_back();
        return false;
    }
    current_ = &*frame.next;
    ++frame.next;
    return true;
}

// Needs a current value that has not been taken, since current_ is dereferenced. A value other
// than null stays in place for the next read.
bool ValueReader::take_null() {
    if (!ok() || !current_->is_null()) return false;
    current_ = nullptr;
    return true;
}

std::string ValueReader::read_string() {
    const auto* value = take();
    if (!value) return {};
    if (!value->is_string()) {
        invalid_type(*value, "a string");
        return {};
    }
    return value->get<std::string>();
}

bool ValueReader::read_bool() {
    const auto* value = take();
    if (!value) return false;
    if (!value->is_boolean()) {
        invalid_type(*value, "a boolean");
        return false;
    }
    return value->get<bool>();
}

std::optional<Number> ValueReader::read_number(std::string_view expected) {
    const auto* value = take();
    if (!value) return std::nullopt;
    // Has to come first: is_number_integer is true for unsigned values too, and reading 2^63 as
    // int64 would make it negative.
    if (value->is_number_unsigned()) {
        return Number{.kind = Number::Kind::unsigned_integer, .u = value->get<std::uint64_t>()};
    }
    if (value->is_number_integer()) {
        auto i = value->get<std::int64_t>();
        // A non-negative integer becomes the unsigned kind, as in TextReader; read_integer relies
        // on that.
        if (i >= 0) return Number{.kind = Number::Kind::unsigned_integer, .u = static_cast<std::uint64_t>(i)};
        return Number{.kind = Number::Kind::signed_integer, .i = i};
    }
    if (value->is_number_float()) return Number{.kind = Number::Kind::floating, .f = value->get<double>()};
    invalid_type(*value, expected);
    return std::nullopt;
}

nlohmann::json ValueReader::read_value() {
    const auto* value = take();
    return value ? *value : nlohmann::json();
}

// Dropping the pointer is enough, because the frame's iterator already stands on the next entry.
void ValueReader::skip_value() { take(); }

// ---- RecordReader

RecordReader::RecordReader(Reader& in, std::string_view expected, std::initializer_list<std::string_view> keys,
                           Unknown unknown)
    : in_(in), keys_(keys), seen_(keys.size(), false), unknown_(unknown), open_(in.begin_object(expected)) {}

// Gives the index in keys_ of the next listed key, whose value the caller must then read or skip
// before calling again. With the keys id and name, {"x":1,"name":"a"} passes over x and gives 1,
// then nothing.
std::optional<std::size_t> RecordReader::next() {
    while (open_) {
        auto key = in_.next_key();
        if (!key) break;
        auto found = std::find(keys_.begin(), keys_.end(), *key);
        if (found == keys_.end()) {
            // A full read applies the depth, number range and surrogate checks that skip_value
            // leaves out; the value is then dropped.
            if (unknown_ == Unknown::read) (void)in_.read_value();
            else in_.skip_value();
            continue;
        }
        auto index = static_cast<std::size_t>(found - keys_.begin());
        if (seen_[index]) {
            in_.fail(fmt::format("duplicate field `{}`", *key));
            break;
        }
        seen_[index] = true;
        return index;
    }
    // Once the object is closed, the reader's last frame belongs to whatever encloses it. Without
    // this flag another call would take keys from there.
    open_ = false;
    return std::nullopt;
}

// Call it once next() has given nothing, since seen_ is complete only then. The first missing
// field in the order of `fields` is the one named.
void RecordReader::require(std::initializer_list<std::size_t> fields) {
    if (!in_.ok()) return;
    for (std::size_t field : fields) {
        if (!seen_[field]) {
            in_.fail(fmt::format("missing field `{}`", keys_[field]));
            return;
        }
    }
}

}  // namespace sessalink::platform::json
