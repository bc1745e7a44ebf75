/*
 * Runs the strict text reader over whole documents, either building the full value or keeping only
 * chosen top-level members and skipping the rest. Both member lookups share one loop and differ
 * only in which value of a repeated key they keep.
 */
#include "platform/json_read.h"

#include <algorithm>

namespace sessalink::platform::json {

Status check_utf8(std::string_view text) {
    if (!is_valid_utf8(text)) return fail(std::string(kInvalidUtf8));
    return {};
}

Result<nlohmann::json> parse(std::string_view text) {
    return decode_text(text, [](Reader& in) { return in.read_value(); });
}

namespace {

// The values of the listed top-level members; of a repeated key the first or the last.
std::optional<std::vector<nlohmann::json>> listed_members(std::string_view text,
                                                          std::initializer_list<std::string_view> keys, bool first_wins) {
    // Skipped strings are not decoded, so their UTF-8 is checked here, once for the whole text.
    if (!is_valid_utf8(text)) return std::nullopt;
    std::vector<nlohmann::json> values(keys.size());
    std::vector<bool> seen(keys.size());
    auto read = decode_text(text, [&](Reader& in) {
        if (!in.begin_object("an object")) return false;
        while (auto key = in.next_key()) {
            const auto found = std::find(keys.begin(), keys.end(), *key);
            const auto index = static_cast<std::size_t>(found - keys.begin());
            // A skipped value gets the grammar checks only. For the key a in {"a":1,"a":2},
            // first_member skips the second value and gives 1, while read_members overwrites the
            // slot and gives 2.
            if (found == keys.end() || (first_wins && seen[index])) {
                in.skip_value();
                continue;
            }
            values[index] = in.read_value();
            seen[index] = true;
        }
        // next_key gives nothing both at the closing brace and on an error; ok() tells them apart.
        return in.ok();
    });
    if (!read || !*read) return std::nullopt;
    return values;
}

}  // namespace

std::optional<std::vector<nlohmann::json>> read_members(std::string_view text,
                                                        std::initializer_list<std::string_view> keys) {
    return listed_members(text, keys, false);
}

std::optional<nlohmann::json> first_member(std::string_view text, std::string_view key) {
    auto values = listed_members(text, {key}, true);
    if (!values) return std::nullopt;
    // One key makes one slot, so front() exists.
    return std::move(values->front());
}

}  // namespace sessalink::platform::json
