/*
 * Decodes a byte string field by field and turns the fields it knows into a blob record or a
 * single content string. read_message serves both public readers: it pulls a key from a
 * WireReader, looks the number up in a table of Field entries, and either skips the value or
 * passes it to a sink. The sinks copy what they keep, since the views they get borrow from the
 * caller's bytes; the one for an embedded wrapper runs read_message again. A failure goes back up
 * through the same calls, gathers its path on the way, and is turned into text by describe.
 */
#include "providers/cursor/wire_format.h"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/utf8_text.h"

namespace sessalink::providers::cursor {
namespace {

// key() refuses types 6 and 7 by comparing with Fixed32, so Fixed32 has to stay the largest value
// here.
enum WireType : std::uint8_t { Varint = 0, Fixed64 = 1, Delimited = 2, StartGroup = 3, EndGroup = 4, Fixed32 = 5 };

// Group nesting allowed while skipping unknown fields.
constexpr int kSkipBudget = 100;

struct Failure {
    std::string description;
    std::vector<std::string> path;  // "Message.field", innermost first
};

template <typename T>
using Wire = std::expected<T, Failure>;

std::unexpected<Failure> failure(std::string description) {
    return std::unexpected(Failure{std::move(description), {}});
}

struct Key {
    std::uint32_t number;
    WireType type;
};

// A cursor over borrowed bytes: a successful read moves rest_ past what it took. A failed one may
// stop part-way and does not go back, so reading must end at the first error.
class WireReader {
public:
    explicit WireReader(std::string_view bytes) : rest_(bytes) {}

    bool done() const { return rest_.empty(); }

    // Gathers seven bits per byte, lowest group first, until a byte without the high bit ends the
    // number. The bytes 0x85 0x01 give 5 + (1 << 7) = 133. Input that ends before such a byte is
    // an error.
    Wire<std::uint64_t> varint() {
        std::uint64_t value = 0;
        for (int i = 0; i < 10; ++i) {
            if (rest_.empty()) return failure("invalid varint");
            const auto byte = static_cast<std::uint8_t>(rest_.front());
            rest_.remove_prefix(1);
            // The tenth byte is shifted by 63, which leaves room for one bit. A larger value would
            // lose bits or ask for an eleventh byte.
            if (i == 9 && byte > 1) return failure("invalid varint");
            value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
            if ((byte & 0x80) == 0) return value;
        }
        return failure("invalid varint");
    }

    Wire<Key> key() {
        auto value = varint();
        if (!value) return std::unexpected(std::move(value.error()));
        // Keeps the field number within 29 bits, so the narrowing cast after the shift loses
        // nothing.
        if (*value > 0xffffffffu) return failure(fmt::format("invalid key value: {}", *value));
        // The type sits in the low three bits and the number above them: 0x1a is 26, so the type
        // is 26 & 7 = 2 (Delimited) and the number 26 >> 3 = 3.
        const auto type = static_cast<std::uint8_t>(*value & 7);
        if (type > Fixed32) return failure(fmt::format("invalid wire type value: {}", type));
        const auto number = static_cast<std::uint32_t>(*value >> 3);
        if (number == 0) return failure("invalid field number: 0");
        return Key{number, static_cast<WireType>(type)};
    }

    Wire<std::string_view> delimited() {
        auto length = varint();
        if (!length) return std::unexpected(std::move(length.error()));
        // Compared while still 64 bits wide, so the cast below cannot turn a huge length into a
        // small one.
        if (*length > rest_.size()) return failure("buffer underflow");
        return take(static_cast<std::size_t>(*length));
    }

    // Skips one value of an unknown field; a group's fields are skipped down to its own end tag.
    Wire<void> skip(Key key, int budget) {
        // The budget drops by one for each group entered, which bounds the recursion. Starting
        // from 100, a group nested 100 deep is entered with 1 left and can only be empty, as a
        // field in it would be skipped with 0.
        if (budget == 0) return failure("recursion limit reached");
        switch (key.type) {
            case Varint: {
                auto value = varint();
                if (!value) return std::unexpected(std::move(value.error()));
                return {};
            }
            case Fixed64: return fixed(8);
            case Fixed32: return fixed(4);
            case Delimited: {
                auto value = delimited();
                if (!value) return std::unexpected(std::move(value.error()));
                return {};
            }
            case StartGroup:
                // The loop must end: key() takes at least one byte or fails, and a group cut off
                // by the end of the input fails there as an invalid varint.
                for (;;) {
                    // The parameter `key` hides the method, hence `this->`.
                    auto inner = this->key();
                    if (!inner) return std::unexpected(std::move(inner.error()));
                    if (inner->type == EndGroup) {
                        if (inner->number != key.number) return failure("unexpected end group tag");
                        return {};
                    }
                    if (auto skipped = skip(*inner, budget - 1); !skipped) return skipped;
                }
            case EndGroup: return failure("unexpected end group tag");
        }
        return failure("invalid wire type");
    }

private:
    Wire<void> fixed(std::size_t size) {
        if (rest_.size() < size) return failure("buffer underflow");
        take(size);
        return {};
    }
    // The caller must have checked that `size` bytes are left: remove_prefix past the end is
    // undefined.
    std::string_view take(std::size_t size) {
        std::string_view taken = rest_.substr(0, size);
        rest_.remove_prefix(size);
        return taken;
    }

    std::string_view rest_;
};

// Text values are checked for UTF-8 before the sink sees them; Bytes and Message values are passed
// on unchecked.
enum class FieldKind { Text, Bytes, Message };

struct Field {
    std::uint32_t number;
    std::string_view name;
    FieldKind kind;
};

// Receives a known field's value; a failure it returns gets the field's place added to its path.
using FieldSink = std::function<Wire<void>(const Field& field, std::string_view value)>;

// Reads every field of one message; `fields` lists the known ones, all length-delimited.
Wire<void> read_message(std::string_view bytes, std::string_view message, std::span<const Field> fields, int budget,
                        const FieldSink& sink) {
    WireReader wire(bytes);
    while (!wire.done()) {
        auto key = wire.key();
        if (!key) return std::unexpected(std::move(key.error()));
        const Field* known = nullptr;
        for (const Field& field : fields)
            if (field.number == key->number) known = &field;
        if (!known) {
            // skip consumes the end tags of the groups it enters, so one met here closes nothing.
            if (key->type == EndGroup) return failure("unexpected end group tag");
            if (auto skipped = wire.skip(*key, budget); !skipped) return skipped;
            continue;
        }
        // The ways a known field can fail meet in this lambda's result, so the path step is added
        // in one place. A known number with another wire type is an error and is not skipped like
        // an unknown field.
        auto value = [&]() -> Wire<void> {
            if (key->type != Delimited) {
                return failure(fmt::format("invalid wire type: {} (expected {})", static_cast<int>(key->type),
                                           static_cast<int>(Delimited)));
            }
            auto bytes_read = wire.delimited();
            if (!bytes_read) return std::unexpected(std::move(bytes_read.error()));
            if (known->kind == FieldKind::Text && !platform::is_valid_utf8(*bytes_read)) {
                return failure("invalid string value: data is not UTF-8 encoded");
            }
            return sink(*known, *bytes_read);
        }();
        if (!value) {
            value.error().path.push_back(fmt::format("{}.{}", message, known->name));
            return value;
        }
    }
    return {};
}

// A bad uuid reads "invalid string value: data is not UTF-8 encoded (CursorBlob.uuid)". A fault in
// a top-level key or a skipped field has no path and is given bare.
std::string describe(const Failure& failure) {
    if (failure.path.empty()) return failure.description;
    std::string where;
    for (const std::string& step : failure.path) where += where.empty() ? step : " in " + step;
    return fmt::format("{} ({})", failure.description, where);
}

// The fields both blob layouts share; they differ in field 1 only.
std::array<Field, 6> blob_fields(Field first) {
    return {first,
            Field{2, "uuid", FieldKind::Text},
            Field{3, "metadata", FieldKind::Text},
            Field{4, "complex_data", FieldKind::Text},
            Field{5, "additional_content", FieldKind::Text},
            Field{8, "blob_references", FieldKind::Bytes}};
}

// Writes into the wrapper it is given, so a later occurrence without `text` leaves the earlier
// text in place. The budget starts one lower because the wrapper already sits inside the blob.
Wire<void> merge_wrapper(std::string_view bytes, ContentWrapper& wrapper) {
    const std::array<Field, 1> fields{Field{1, "text", FieldKind::Text}};
    return read_message(bytes, "ContentWrapper", fields, kSkipBudget - 1,
                        [&](const Field&, std::string_view value) -> Wire<void> {
                            wrapper.text = std::string(value);
                            return {};
                        });
}

}  // namespace

Result<CursorBlob> read_cursor_blob_wire(std::string_view bytes) {
    CursorBlob blob;
    // The field table is a temporary seen through a span; it lives until this call returns, which
    // is as long as read_message uses it.
    auto read = read_message(bytes, "CursorBlob", blob_fields({1, "content_wrapper", FieldKind::Message}), kSkipBudget,
                             [&](const Field& field, std::string_view value) -> Wire<void> {
                                 switch (field.number) {
                                     case 1:
                                         // Created before its bytes are read, so an empty wrapper
                                         // still counts as present.
                                         if (!blob.content_wrapper) blob.content_wrapper.emplace();
                                         return merge_wrapper(value, *blob.content_wrapper);
                                     case 2: blob.uuid = std::string(value); break;
                                     case 3: blob.metadata = std::string(value); break;
                                     case 4: blob.complex_data = std::string(value); break;
                                     case 5: blob.additional_content = std::string(value); break;
                                     case 8: blob.blob_references = std::string(value); break;
                                 }
                                 return {};
                             });
    if (!read) return fail(describe(read.error()));
    return blob;
}

// Keeps field 1 alone, yet the other known fields must still have the right wire type and valid
// UTF-8, so a broken uuid fails this read too. Empty input succeeds without content.
Result<std::optional<std::string>> read_direct_content_wire(std::string_view bytes) {
    std::optional<std::string> content;
    auto read = read_message(bytes, "CursorBlobDirectContent", blob_fields({1, "content", FieldKind::Text}),
                             kSkipBudget, [&](const Field& field, std::string_view value) -> Wire<void> {
                                 if (field.number == 1) content = std::string(value);
                                 return {};
                             });
    if (!read) return fail(describe(read.error()));
    return content;
}

}  // namespace sessalink::providers::cursor
