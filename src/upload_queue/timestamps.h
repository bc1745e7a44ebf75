#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sessalink {

struct TimestampValidation {
    bool is_valid = false;
    std::optional<std::string> reason;  // when not valid
};

// Valid once a non-blank line parses as a JSON object with a "timestamp" member (of any value).
// Logs the first three lines that do not parse.
TimestampValidation validate_session_timestamps(std::string_view content);

}  // namespace sessalink
