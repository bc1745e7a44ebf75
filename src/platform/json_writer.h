#pragma once

// Compact JSON written straight into a caller's buffer: no spaces or line
// feeds, strings with the standard escapes (non-ASCII and "/" kept as UTF-8),
// integers exact, doubles in nlohmann::json's shortest round-trip form, and
// free-form objects with their keys in ascending byte order.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "platform/result.h"

// Declared only: the writer takes simdjson values, and most of its users never parse any.
namespace simdjson::dom {
class element;
class object;
}  // namespace simdjson::dom

namespace sessalink::platform {

// Where a writer's buffer may go while a long string is written: a writer given one calls it
// after every piece of such a string, so that the buffer never holds the whole of it.
class JsonOutlet {
public:
    virtual ~JsonOutlet() = default;
    // May write the buffer out and empty it; a failure ends the writing.
    virtual Status take(std::string& buffer) = 0;
};

// Appends to a buffer the caller owns, so one buffer can be reused line after
// line. Commas are placed automatically: call key() before each object member
// and a value function (or begin_object/begin_array) after it.
//
// Writing never throws. A value that cannot be written (a string that is not
// valid UTF-8, a binary or discarded nlohmann value, nesting deeper than
// max_depth) records the first error;
// check status() once at the end. The buffer then holds partial text, which the
// caller discards.
class JsonWriter {
public:
    // Free-form values recurse once per level; this bound keeps the stack safe.
    static constexpr int max_depth = 1024;

    explicit JsonWriter(std::string& out) noexcept : out_(out) {}
    // With an outlet, a long string passes through the buffer piece by piece: on failure, what the
    // outlet took is the outlet's to undo.
    JsonWriter(std::string& out, JsonOutlet& outlet) noexcept : out_(out), outlet_(&outlet) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    void key(std::string_view name);

    void string(std::string_view text);
    // A text already known to be UTF-8 (a string of a simdjson document, or one made of such
    // strings), written without checking it again.
    void parsed_string(std::string_view text);
    void boolean(bool value);
    void null();
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void integer(T value) {
        separate();
        if constexpr (std::is_signed_v<T>) {
            append_signed(static_cast<std::int64_t>(value));
        } else {
            append_unsigned(static_cast<std::uint64_t>(value));
        }
    }
    // Not finite gives null, as nlohmann::json writes it.
    void number(double value);

    // Free-form values. nlohmann objects are already in byte order; simdjson
    // objects are sorted here, and of a key standing twice the later one wins.
    void value(const nlohmann::json& value);
    // A template, so that a call with another type never asks whether it converts to the declared
    // simdjson type.
    template <std::same_as<simdjson::dom::element> Element>
    void value(Element element) {
        element_value(element);
    }
    // Text that is already compact JSON in this writer's form, copied as it is.
    void raw(std::string_view json);

    // key() followed by the value.
    template <typename T>
    void member(std::string_view name, T&& member_value) {
        key(name);
        write_member_value(std::forward<T>(member_value));
    }

    Status status() const;
    std::string& buffer() noexcept { return out_; }

private:
    void open(char bracket);
    void close(char bracket);
    void separate() {
        if (need_comma_) out_.push_back(',');
        need_comma_ = true;
    }
    void append_signed(std::int64_t value);
    void append_unsigned(std::uint64_t value);
    void append_string(std::string_view text);
    void append_quoted(std::string_view text);
    void parsed_key(std::string_view name);
    void element_value(const simdjson::dom::element& element);
    void write_object(const simdjson::dom::object& object);
    void set_error(std::string message);
    bool too_deep();

    void write_member_value(std::string_view text) { string(text); }
    void write_member_value(const std::string& text) { string(text); }
    void write_member_value(const char* text) { string(text); }
    void write_member_value(bool flag) { boolean(flag); }
    void write_member_value(double number_value) { number(number_value); }
    void write_member_value(const nlohmann::json& json) { value(json); }
    template <std::same_as<simdjson::dom::element> Element>
    void write_member_value(Element element) {
        element_value(element);
    }
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void write_member_value(T number_value) {
        integer(number_value);
    }

    std::string& out_;
    JsonOutlet* outlet_ = nullptr;
    bool need_comma_ = false;
    int depth_ = 0;
    std::string error_;
};

// Appends `text` as a JSON string (quotes included). Fails only when `text` is
// not valid UTF-8, leaving the buffer as it was.
Status append_json_string(std::string& out, std::string_view text);

// One value as compact JSON with byte-ordered keys.
Result<std::string> write_json(const nlohmann::json& value);
Result<std::string> write_element_json(const simdjson::dom::element& value);
template <std::same_as<simdjson::dom::element> Element>
Result<std::string> write_json(Element value) {
    return write_element_json(value);
}

}  // namespace sessalink::platform
