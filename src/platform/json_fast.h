#pragma once

// The fast tier: one line of JSON into a simdjson DOM element that converters read
// directly. It accepts and rejects exactly what the strict reader does; a rejected
// line is named with the strict reader's message and position.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "platform/result.h"

namespace sessalink::platform::json {

// One parser per owner (thread, watcher, converter); it reuses its buffers. An
// element stays valid until the next parse on the same parser.
class FastParser {
public:
    FastParser();
    FastParser(const FastParser&) = delete;
    FastParser& operator=(const FastParser&) = delete;

    // Copies the line into the parser's reused padded buffer.
    Result<simdjson::dom::element> parse(std::string_view line);
    // Reads in place: the view's buffer has simdjson::SIMDJSON_PADDING readable bytes
    // after the line (a whole file read into a padded buffer, for example).
    Result<simdjson::dom::element> parse(simdjson::padded_string_view line);

    // The document when simdjson reads the text exactly as the strict reader would (no number
    // beyond 64 bits, no -0), read in place; nothing otherwise, for the caller's strict reader to
    // decide. For documents whose records the strict reader checks (a repeated key, say), which a
    // rewritten text would hide.
    std::optional<simdjson::dom::element> parse_as_is(simdjson::padded_string_view text);

    // Gives back what a long line made the parser take; elements parsed before are invalid.
    void shrink();
    // Whether shrink() would give anything back.
    bool holds_long_document() const;

private:
    Result<simdjson::dom::element> settle(simdjson::simdjson_result<simdjson::dom::element> parsed,
                                          std::string_view line);

    simdjson::dom::parser parser_;
};

// The value of `key` in an object; of a key given twice, the last, as the strict reader keeps it.
// Nothing for a missing key or a value that is not an object.
std::optional<simdjson::dom::element> last_member(simdjson::dom::element object, std::string_view key);

// Each member of the object `value` whose key is listed, by its index in `keys`, in the
// document's order; unlisted keys are passed over. False when `value` is not an object, a listed
// key comes twice, `member` gives false, or one of the first `required` keys is missing.
template <std::size_t N, typename Member>
bool read_listed_members(simdjson::dom::element value, const std::array<std::string_view, N>& keys,
                         std::size_t required, Member&& member) {
    static_assert(N <= 32, "one bit per key");
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return false;
    std::uint32_t seen = 0;
    for (simdjson::dom::key_value_pair field : object) {
        const auto found = std::find(keys.begin(), keys.end(), field.key);
        if (found == keys.end()) continue;
        const auto bit = std::uint32_t{1} << static_cast<std::size_t>(found - keys.begin());
        if (seen & bit) return false;
        seen |= bit;
        if (!member(static_cast<std::size_t>(found - keys.begin()), field.value)) return false;
    }
    const std::uint32_t required_bits = required == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << required) - 1;
    return (seen & required_bits) == required_bits;
}

}  // namespace sessalink::platform::json
