#pragma once

// The strict tier's entry points with results: whole documents from text (errors
// end with " at line L column C") or from already-parsed values (no position).

#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_strict.h"
#include "platform/result.h"

namespace sessalink::platform::json {

// Fails with "stream did not contain valid UTF-8" for a text that is not UTF-8.
Status check_utf8(std::string_view text);

// One free-form value, white space around it allowed.
Result<nlohmann::json> parse(std::string_view text);

// Runs a record decoder `T decode(Reader&)` over a whole document.
template <typename Decode>
auto decode_text(std::string_view text, Decode&& decode)
    -> Result<std::remove_cvref_t<std::invoke_result_t<Decode&, Reader&>>> {
    TextReader in(text);
    auto value = decode(in);
    in.finish();
    if (!in.ok()) return fail(in.error());
    return value;
}

// The values of the top-level members `keys` of a text holding one JSON object (null for a
// missing one; of a repeated key, the last), with every other member only checked, so that a
// line of hundreds of megabytes is never built into a document. Nothing when the text is not
// one JSON object.
std::optional<std::vector<nlohmann::json>> read_members(std::string_view text,
                                                        std::initializer_list<std::string_view> keys);

// The same for one key whose first value counts, as a document's lookup by key finds it.
std::optional<nlohmann::json> first_member(std::string_view text, std::string_view key);

template <typename Decode>
auto decode_value(const nlohmann::json& document, Decode&& decode)
    -> Result<std::remove_cvref_t<std::invoke_result_t<Decode&, Reader&>>> {
    ValueReader in(document);
    auto value = decode(in);
    if (!in.ok()) return fail(in.error());
    return value;
}

}  // namespace sessalink::platform::json
