#include "platform/json_fast.h"

#include "platform/json_read.h"

namespace sessalink::platform::json {
namespace {

// simdjson counts the top-level container as depth 1, as the strict reader does.
constexpr std::size_t kMaxDepth = 127;
// What a parser keeps after a long line: enough for any ordinary one.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

// simdjson reads -0 as the integer 0, the strict reader as the double -0.0. Such a
// line is one where "-0" stands where a number can (after a colon, comma, bracket or
// the line's start) and ends there; the rare string that looks like that only sends
// its line the slow way.
bool may_hold_negative_zero(std::string_view line) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    for (auto at = line.find("-0"); at != std::string_view::npos; at = line.find("-0", at + 2)) {
        const char next = at + 2 < line.size() ? line[at + 2] : ' ';
        if ((next >= '0' && next <= '9') || next == '.' || next == 'e' || next == 'E') continue;
        std::size_t before = at;
        while (before > 0 && is_space(line[before - 1])) --before;
        if (before == 0 || line[before - 1] == ':' || line[before - 1] == ',' || line[before - 1] == '[') return true;
    }
    return false;
}

}  // namespace

FastParser::FastParser() {
    // A failed allocation of this small start leaves the parser empty; it allocates again on use.
    [[maybe_unused]] auto allocated = parser_.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kMaxDepth);
}

bool FastParser::holds_long_document() const { return parser_.capacity() > kKeptCapacity; }

void FastParser::shrink() {
    if (!holds_long_document()) return;
    // A new parser: allocate() would keep the document's tape and strings at their size.
    parser_ = simdjson::dom::parser();
    [[maybe_unused]] auto allocated = parser_.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kMaxDepth);
}

Result<simdjson::dom::element> FastParser::parse(std::string_view line) {
    return settle(parser_.parse(line.data(), line.size(), true), line);
}

Result<simdjson::dom::element> FastParser::parse(simdjson::padded_string_view line) {
    return settle(parser_.parse(line), line);
}

std::optional<simdjson::dom::element> last_member(simdjson::dom::element object, std::string_view key) {
    simdjson::dom::object fields;
    if (object.get_object().get(fields) != simdjson::SUCCESS) return std::nullopt;
    std::optional<simdjson::dom::element> found;
    for (simdjson::dom::key_value_pair field : fields) {
        if (field.key == key) found = field.value;
    }
    return found;
}

std::optional<simdjson::dom::element> FastParser::parse_as_is(simdjson::padded_string_view text) {
    auto parsed = parser_.parse(text);
    if (parsed.error() || may_hold_negative_zero(text)) return std::nullopt;
    return parsed.value_unsafe();
}

// simdjson refuses integers beyond 64 bits, which the strict reader keeps as doubles.
// Every line simdjson refuses or may read otherwise goes to the strict reader, which
// names the error or gives the value, re-encoded for simdjson.
Result<simdjson::dom::element> FastParser::settle(simdjson::simdjson_result<simdjson::dom::element> parsed,
                                                  std::string_view line) {
    if (!parsed.error() && !may_hold_negative_zero(line)) return parsed.value_unsafe();
    auto strict = json::parse(line);
    if (!strict) return fail(std::move(strict.error()));
    const std::string rewritten = strict->dump();
    auto again = parser_.parse(rewritten.data(), rewritten.size(), true);
    if (again.error()) return fail(simdjson::error_message(again.error()));
    return again.value_unsafe();
}

}  // namespace sessalink::platform::json
