#include "platform/json_read.h"

namespace sessalink::platform::json {

Status check_utf8(std::string_view text) {
    if (!is_valid_utf8(text)) return fail(std::string(kInvalidUtf8));
    return {};
}

Result<nlohmann::json> parse(std::string_view text) {
    return decode_text(text, [](Reader& in) { return in.read_value(); });
}

}  // namespace sessalink::platform::json
