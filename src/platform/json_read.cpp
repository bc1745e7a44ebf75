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

std::optional<std::vector<nlohmann::json>> read_members(std::string_view text,
                                                        std::initializer_list<std::string_view> keys) {
    // Skipped strings are not decoded, so their UTF-8 is checked here, once for the whole text.
    if (!is_valid_utf8(text)) return std::nullopt;
    std::vector<nlohmann::json> values(keys.size());
    auto read = decode_text(text, [&](Reader& in) {
        if (!in.begin_object("an object")) return false;
        while (auto key = in.next_key()) {
            const auto found = std::find(keys.begin(), keys.end(), *key);
            if (found == keys.end()) in.skip_value();
            else values[static_cast<std::size_t>(found - keys.begin())] = in.read_value();
        }
        return in.ok();
    });
    if (!read || !*read) return std::nullopt;
    return values;
}

}  // namespace sessalink::platform::json
