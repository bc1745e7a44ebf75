#include "platform/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "platform/json_special_bytes.h"

namespace sessalink::platform {
namespace {

char* write_escape(char* out, unsigned char byte) {
    const auto pair = [&](char second) {
        out[0] = '\\';
        out[1] = second;
        return out + 2;
    };
    switch (byte) {
        case '"': return pair('"');
        case '\\': return pair('\\');
        case '\b': return pair('b');
        case '\t': return pair('t');
        case '\n': return pair('n');
        case '\f': return pair('f');
        case '\r': return pair('r');
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
            std::memcpy(out, escape, sizeof escape);
            return out + sizeof escape;
        }
    }
}

// Escapes `size` bytes into `out`, which has room for six bytes per input byte; returns the end
// of what was written. Most text has nothing to escape: it is copied between the bytes that do.
char* write_escaped(char* out, const char* text, std::size_t size) {
    const std::string_view input(text, size);
    for (std::size_t i = 0;;) {
        const std::size_t special = next_json_special_byte(input, i);
        std::memcpy(out, text + i, special - i);
        out += special - i;
        if (special == size) return out;
        out = write_escape(out, static_cast<unsigned char>(text[special]));
        i = special + 1;
    }
}

constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kMaxEscapeLength = 6;

// Writes in chunks so that the room reserved for escapes stays small even for a huge text;
// `taken()` runs after every chunk and ends the writing by giving false.
template <typename Taken>
void append_escaped(std::string& out, std::string_view text, Taken&& taken) {
    for (std::size_t offset = 0; offset < text.size(); offset += kChunk) {
        const std::size_t length = std::min(kChunk, text.size() - offset);
        const std::size_t old_size = out.size();
        out.resize_and_overwrite(old_size + length * kMaxEscapeLength, [&](char* buffer, std::size_t) {
            return static_cast<std::size_t>(write_escaped(buffer + old_size, text.data() + offset, length) - buffer);
        });
        if (!taken()) return;
    }
}

void append_escaped(std::string& out, std::string_view text) {
    // A text of megabytes (a transcript) grown chunk by chunk was copied on every doubling; room for
    // it and a quarter more for escapes is made once. Short texts keep the string's own growth.
    if (text.size() > kChunk) out.reserve(out.size() + text.size() + text.size() / 4 + kChunk * kMaxEscapeLength);
    append_escaped(out, text, [] { return true; });
}

// Most strings written are short keys, ids and times that need neither the vectorised UTF-8
// check nor escapes: those are copied as they are.
bool is_plain_short_ascii(std::string_view text) {
    constexpr std::size_t kShort = 64;
    return text.size() <= kShort && std::ranges::all_of(text, [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
           });
}

// Strings of a simdjson document were checked as UTF-8 by the parser.
void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    append_escaped(out, text);
    out.push_back('"');
}

}  // namespace

void JsonWriter::open(char bracket) {
    separate();
    out_.push_back(bracket);
    need_comma_ = false;
    ++depth_;
}

void JsonWriter::close(char bracket) {
    out_.push_back(bracket);
    need_comma_ = true;
    --depth_;
}

bool JsonWriter::too_deep() {
    if (depth_ < max_depth) return false;
    set_error("value is nested too deeply to be written");
    return true;
}

void JsonWriter::key(std::string_view name) {
    if (need_comma_) out_.push_back(',');
    append_string(name);
    out_.push_back(':');
    need_comma_ = false;
}

void JsonWriter::parsed_key(std::string_view name) {
    if (need_comma_) out_.push_back(',');
    append_quoted(name);
    out_.push_back(':');
    need_comma_ = false;
}

void JsonWriter::string(std::string_view text) {
    separate();
    append_string(text);
}

void JsonWriter::parsed_string(std::string_view text) {
    separate();
    append_quoted(text);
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
    if (!outlet_ || text.size() <= kChunk) {
        if (auto written = append_json_string(out_, text); !written) set_error(std::move(written.error()));
        return;
    }
    if (!simdjson::validate_utf8(text.data(), text.size())) return set_error("string is not valid UTF-8");
    append_quoted(text);
}

// A long string goes to the outlet a chunk at a time, instead of being held whole with its escapes.
void JsonWriter::append_quoted(std::string_view text) {
    if (!outlet_ || text.size() <= kChunk) return platform::append_quoted(out_, text);
    out_.push_back('"');
    append_escaped(out_, text, [&] {
        auto taken = outlet_->take(out_);
        if (!taken) set_error(std::move(taken.error()));
        return taken.has_value();
    });
    out_.push_back('"');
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
            if (too_deep()) return;
            begin_array();
            for (const auto& element : json) value(element);
            end_array();
            return;
        case Type::object:
            // nlohmann's object is a std::map, whose keys compare as unsigned bytes.
            if (too_deep()) return;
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

void JsonWriter::element_value(const simdjson::dom::element& element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
        case Type::NULL_VALUE: null(); return;
        case Type::BOOL: boolean(element.get_bool().value_unsafe()); return;
        case Type::INT64: integer(element.get_int64().value_unsafe()); return;
        case Type::UINT64: integer(element.get_uint64().value_unsafe()); return;
        case Type::DOUBLE: number(element.get_double().value_unsafe()); return;
        case Type::STRING:
            separate();
            append_quoted(element.get_string().value_unsafe());
            return;
        case Type::ARRAY: {
            if (too_deep()) return;
            const simdjson::dom::array items = element.get_array().value_unsafe();
            begin_array();
            for (simdjson::dom::element item : items) value(item);
            end_array();
            return;
        }
        case Type::OBJECT:
            if (!too_deep()) write_object(element.get_object().value_unsafe());
            return;
    }
}

namespace {
struct Field {
    std::string_view key;
    simdjson::dom::element value;
    std::size_t position;
};
}  // namespace

void JsonWriter::write_object(const simdjson::dom::object& object) {
    // One scratch stack per thread, shared by every writer on it: lines are
    // written one after another, and nested objects push above their parent.
    thread_local std::vector<Field> fields_;
    const std::size_t base = fields_.size();
    std::size_t position = 0;
    for (simdjson::dom::key_value_pair field : object) fields_.push_back({field.key, field.value, position++});
    // Sorting by (key, position) keeps equal keys in their original order, so
    // the last of a run is the member that stood last.
    std::sort(fields_.begin() + static_cast<std::ptrdiff_t>(base), fields_.end(),
              [](const Field& a, const Field& b) { return a.key != b.key ? a.key < b.key : a.position < b.position; });
    begin_object();
    const std::size_t end = fields_.size();
    for (std::size_t i = base; i < end; ++i) {
        if (i + 1 < end && fields_[i + 1].key == fields_[i].key) continue;
        // Nested objects push onto fields_, so copy before recursing.
        const Field field = fields_[i];
        parsed_key(field.key);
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
    if (is_plain_short_ascii(text)) {
        out.push_back('"');
        out.append(text);
        out.push_back('"');
        return {};
    }
    if (!simdjson::validate_utf8(text.data(), text.size())) return fail("string is not valid UTF-8");
    append_quoted(out, text);
    return {};
}

Result<std::string> write_json(const nlohmann::json& value) {
    std::string out;
    JsonWriter writer(out);
    writer.value(value);
    if (auto status = writer.status(); !status) return fail(std::move(status.error()));
    return out;
}

Result<std::string> write_element_json(const simdjson::dom::element& value) {
    std::string out;
    JsonWriter writer(out);
    writer.value(value);
    if (auto status = writer.status(); !status) return fail(std::move(status.error()));
    return out;
}

}  // namespace sessalink::platform
