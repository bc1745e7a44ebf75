#pragma once

// The strict JSON reader: exact error texts with positions, duplicate and missing
// field checks, a nesting limit of 127. It reads a document from text or from an
// already-parsed nlohmann value through one interface, so that a record decoder is
// written once for both.
//
// Errors are sticky: the first failure is kept, every later call does nothing and
// returns an empty value, and the caller looks at ok()/error() at the end. This
// header stays free of <expected> so that the fuzz build can compile it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sessalink::platform::json {

// The message for text that is not UTF-8 as a whole (a file read as text).
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

bool is_valid_utf8(std::string_view text);

// How type errors name a value they met: null, boolean `true`, integer `5`,
// floating point `2.5`, string "x", sequence, map.
std::string describe(const nlohmann::json& value);

// A number as the reader met it: integers that fit 64 bits stay exact.
struct Number {
    enum class Kind { unsigned_integer, signed_integer, floating } kind = Kind::unsigned_integer;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

class Reader {
public:
    virtual ~Reader() = default;

    // Opens an object; `expected` names what a wrong value is reported against
    // ("struct SessalinkConfig").
    virtual bool begin_object(std::string_view expected) = 0;
    // The next key of the open object, or nullopt once the object has ended.
    virtual std::optional<std::string> next_key() = 0;
    // Opens an array ("a sequence").
    virtual bool begin_array(std::string_view expected) = 0;
    // True when another element follows; false once the array has ended.
    virtual bool next_element() = 0;

    // Consumes a null and returns true; any other value is left for the next read.
    virtual bool take_null() = 0;
    virtual std::string read_string() = 0;
    virtual bool read_bool() = 0;
    std::optional<std::string> read_optional_string();
    // A string that names a file or folder: a NUL in it, where the system would cut the name,
    // fails the read.
    std::string read_path();
    std::uint32_t read_u32();
    std::uint64_t read_u64();
    std::int64_t read_i64();
    double read_f64();

    // A free-form value: objects keyed in byte order, a repeated key keeps its last value.
    virtual nlohmann::json read_value() = 0;
    // Skips one value of any kind, checking only that it is well formed.
    virtual void skip_value() = 0;

    // Records a failure where reading stands (text: " at line L column C" is added).
    virtual void fail(std::string_view reason) = 0;
    // Text only: fails when anything but white space follows the document.
    virtual void finish() = 0;

    bool ok() const { return !error_; }
    const std::string& error() const { return *error_; }

protected:
    virtual std::optional<Number> read_number(std::string_view expected) = 0;
    void set_error(std::string message);

private:
    template <typename T>
    T read_integer(std::string_view expected);

    std::optional<std::string> error_;
};

// Reads a document from UTF-8 text. The text must outlive the reader.
class TextReader final : public Reader {
public:
    explicit TextReader(std::string_view text);

    bool begin_object(std::string_view expected) override;
    std::optional<std::string> next_key() override;
    bool begin_array(std::string_view expected) override;
    bool next_element() override;
    bool take_null() override;
    std::string read_string() override;
    bool read_bool() override;
    nlohmann::json read_value() override;
    void skip_value() override;
    void fail(std::string_view reason) override;
    void finish() override;

protected:
    std::optional<Number> read_number(std::string_view expected) override;

private:
    struct Frame {
        bool first = true;
    };

    void fail_at(std::string_view reason, std::size_t index);
    void fail_here(std::string_view reason) { fail_at(reason, index_); }
    void fail_peek(std::string_view reason);
    int peek_value();
    int peek_non_space();
    bool enter();
    void leave();
    void invalid_type(std::string_view expected);
    bool ident(std::string_view rest);
    std::optional<Number> number(bool ignoring);
    bool skip_plain_chars();
    std::optional<std::string> string_body();
    bool skip_string_body();
    bool escape(std::string& out);
    std::optional<std::uint16_t> hex4();
    bool skip_escape();
    nlohmann::json parse_any();
    bool skip_scalar_or_open(int c, bool& opened);

    std::string_view text_;
    std::size_t index_ = 0;
    int remaining_depth_ = 128;
    bool pending_colon_ = false;
    std::vector<Frame> frames_;
};

// Reads an already-parsed value; errors carry no position.
class ValueReader final : public Reader {
public:
    explicit ValueReader(const nlohmann::json& root);

    bool begin_object(std::string_view expected) override;
    std::optional<std::string> next_key() override;
    bool begin_array(std::string_view expected) override;
    bool next_element() override;
    bool take_null() override;
    std::string read_string() override;
    bool read_bool() override;
    nlohmann::json read_value() override;
    void skip_value() override;
    void fail(std::string_view reason) override;
    void finish() override {}

protected:
    std::optional<Number> read_number(std::string_view expected) override;

private:
    struct Frame {
        const nlohmann::json* container;
        nlohmann::json::const_iterator next;
    };

    const nlohmann::json* take();
    void invalid_type(const nlohmann::json& found, std::string_view expected);

    const nlohmann::json* current_;
    std::vector<Frame> frames_;
};

// Reads the members of one record object: known keys come back as their index in
// `keys` (which must outlive the reader; literals do), unknown keys are skipped with
// their values, a known key met twice fails with "duplicate field". A decoder:
//
//     Pair decode_pair(Reader& in) {
//         Pair pair;
//         RecordReader fields(in, "struct Pair", {"name", "count"});
//         while (auto field = fields.next()) {
//             switch (*field) {
//                 case 0: pair.name = in.read_string(); break;
//                 case 1: pair.count = in.read_u32(); break;
//             }
//         }
//         fields.require({0});
//         return pair;
//     }
//
// run with decode_text(text, decode_pair) or decode_value(value, decode_pair).
class RecordReader {
public:
    // How the values of keys the record does not list are passed over.
    enum class Unknown {
        skip,  // checked as JSON only; their nesting is not limited
        read,  // read and dropped, so their nesting counts toward the limit
    };

    RecordReader(Reader& in, std::string_view expected, std::initializer_list<std::string_view> keys,
                 Unknown unknown = Unknown::skip);

    // The index of the next known key; nullopt at the end of the object or after a failure.
    std::optional<std::size_t> next();
    // Fails with "missing field" for the first of these fields that was not met.
    void require(std::initializer_list<std::size_t> fields);
    bool has(std::size_t field) const { return seen_[field]; }

private:
    Reader& in_;
    std::vector<std::string_view> keys_;
    std::vector<bool> seen_;
    Unknown unknown_;
    bool open_;
};

}  // namespace sessalink::platform::json
