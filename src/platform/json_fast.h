#pragma once

// The fast tier: one line of JSON into a simdjson DOM element that converters read
// directly. It accepts and rejects exactly what the strict reader does; a rejected
// line is named with the strict reader's message and position.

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

private:
    Result<simdjson::dom::element> settle(simdjson::simdjson_result<simdjson::dom::element> parsed,
                                          std::string_view line);

    simdjson::dom::parser parser_;
};

// The value of `key` in an object; of a key given twice, the last, as the strict reader keeps it.
// Nothing for a missing key or a value that is not an object.
std::optional<simdjson::dom::element> last_member(simdjson::dom::element object, std::string_view key);

}  // namespace sessalink::platform::json
