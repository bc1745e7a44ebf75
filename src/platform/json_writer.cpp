#include "platform/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace sessalink::platform {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

constexpr bool has_zero_byte(std::uint64_t word) { return ((word - kOnes) & ~word & kHighBits) != 0; }

// True when one of the eight bytes is a control character, '"' or '\\'. Bytes
// of 0x80 and above never match, so UTF-8 sequences pass through untouched.
constexpr bool word_needs_escape(std::uint64_t word) {
    const bool control = ((word - kOnes * 0x20) & ~word & kHighBits) != 0;
    return control || has_zero_byte(word ^ (kOnes * '"')) || has_zero_byte(word ^ (kOnes * '\\'));
}

constexpr bool byte_needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

void append_escape(std::string& out, unsigned char byte) {
    switch (byte) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
            out.append(escape, sizeof escape);
        }
    }
}

// Escapes `text` into `out`, copying clean runs in one piece.
void append_escaped(std::string& out, std::string_view text) {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t run_start = 0;
    std::size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + i, sizeof word);
            if (!word_needs_escape(word)) {
                i += 8;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte_needs_escape(byte)) {
            out.append(data + run_start, i - run_start);
            append_escape(out, byte);
            run_start = i + 1;
        }
        ++i;
    }
    out.append(data + run_start, size - run_start);
}

}  // namespace

void JsonWriter::open(char bracket) {
    separate();
    out_.push_back(bracket);
    need_comma_ = false;
}

void JsonWriter::close(char bracket) {
    out_.push_back(bracket);
    need_comma_ = true;
}

void JsonWriter::key(std::string_view name) {
    if (need_comma_) out_.push_back(',');
    append_string(name);
    out_.push_back(':');
    need_comma_ = false;
}

void JsonWriter::string(std::string_view text) {
    separate();
    append_string(text);
}

void JsonWriter::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    separate();
    out_ += "null";
}

void JsonWriter::number(double value) {
    separate();
    if (!std::isfinite(value)) {
        out_ += "null";
        return;
    }
    std::array<char, 64> digits;
    const char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
    out_.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

void JsonWriter::raw(std::string_view json) {
    separate();
    out_ += json;
}

void JsonWriter::append_signed(std::int64_t value) {
    std::array<char, 24> digits;
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out_.append(digits.data(), static_cast<std::size_t>(result.ptr - digits.data()));
}

void JsonWriter::append_unsigned(std::uint64_t value) {
    std::array<char, 24> digits;
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out_.append(digits.data(), static_cast<std::size_t>(result.ptr - digits.data()));
}

void JsonWriter::append_string(std::string_view text) {
    if (auto written = append_json_string(out_, text); !written) set_error(std::move(written.error()));
}

void JsonWriter::value(const nlohmann::json& json) {
    using Type = nlohmann::json::value_t;
    switch (json.type()) {
        case Type::null: null(); return;
        case Type::boolean: boolean(json.get<bool>()); return;
        case Type::number_integer: integer(json.get<std::int64_t>()); return;
        case Type::number_unsigned: integer(json.get<std::uint64_t>()); return;
        case Type::number_float: number(json.get<double>()); return;
        case Type::string: string(json.get_ref<const std::string&>()); return;
        case Type::array:
            begin_array();
            for (const auto& element : json) value(element);
            end_array();
            return;
        case Type::object:
            // nlohmann's object is a std::map, whose keys compare as unsigned bytes.
            begin_object();
            for (const auto& [name, member_value] : json.items()) {
                key(name);
                value(member_value);
            }
            end_object();
            return;
        case Type::binary: set_error("binary values cannot be written as JSON"); return;
        case Type::discarded: set_error("a discarded value cannot be written as JSON"); return;
    }
}

void JsonWriter::value(simdjson::dom::element element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
        case Type::NULL_VALUE: null(); return;
        case Type::BOOL: boolean(element.get_bool().value_unsafe()); return;
        case Type::INT64: integer(element.get_int64().value_unsafe()); return;
        case Type::UINT64: integer(element.get_uint64().value_unsafe()); return;
        case Type::DOUBLE: number(element.get_double().value_unsafe()); return;
        case Type::STRING: string(element.get_string().value_unsafe()); return;
        case Type::ARRAY: {
            const simdjson::dom::array items = element.get_array().value_unsafe();
            begin_array();
            for (simdjson::dom::element item : items) value(item);
            end_array();
            return;
        }
        case Type::OBJECT: write_object(element.get_object().value_unsafe()); return;
    }
}

void JsonWriter::write_object(simdjson::dom::object object) {
    const std::size_t base = fields_.size();
    std::size_t position = 0;
    for (simdjson::dom::key_value_pair field : object) fields_.push_back({field.key, field.value, position++});
    // Sorting by (key, position) keeps equal keys in their original order, so
    // the last of a run is the member that stood last.
    std::sort(fields_.begin() + static_cast<std::ptrdiff_t>(base), fields_.end(), [](const Field& a, const Field& b) {
        return a.key != b.key ? a.key < b.key : a.position < b.position;
    });
    begin_object();
    const std::size_t end = fields_.size();
    for (std::size_t i = base; i < end; ++i) {
        if (i + 1 < end && fields_[i + 1].key == fields_[i].key) continue;
        // Nested objects push onto fields_, so copy before recursing.
        const Field field = fields_[i];
        key(field.key);
        value(field.value);
    }
    end_object();
    fields_.resize(base);
}

void JsonWriter::set_error(std::string message) {
    if (error_.empty()) error_ = std::move(message);
}

Status JsonWriter::status() const {
    if (error_.empty()) return {};
    return fail(error_);
}

Status append_json_string(std::string& out, std::string_view text) {
    if (!simdjson::validate_utf8(text.data(), text.size())) return fail("string is not valid UTF-8");
    out.push_back('"');
    append_escaped(out, text);
    out.push_back('"');
    return {};
}

Result<std::string> write_json(const nlohmann::json& value) {
    std::string out;
    JsonWriter writer(out);
    writer.value(value);
    if (auto status = writer.status(); !status) return fail(std::move(status.error()));
    return out;
}

Result<std::string> write_json(simdjson::dom::element value) {
    std::string out;
    JsonWriter writer(out);
    writer.value(value);
    if (auto status = writer.status(); !status) return fail(std::move(status.error()));
    return out;
}

}  // namespace sessalink::platform
