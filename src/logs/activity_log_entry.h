#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace sessalink {

// One record of the activity log's day files. The texts are not interpreted.
struct ActivityLogEntry {
    std::string timestamp;
    std::string type;
    std::string provider;
    std::string message;
    std::optional<nlohmann::json> details;  // never holds null

    bool operator==(const ActivityLogEntry&) const = default;
};

// Appends the compact form (no line feed) to `out`; "details" is null when absent.
Status serialize_activity_log_entry(const ActivityLogEntry& entry, std::string& out);

Result<ActivityLogEntry> parse_activity_log_entry_line(std::string_view line);  // errors with position
Result<ActivityLogEntry> parse_activity_log_entry_arg(const nlohmann::json& value);

// The reply of the activity log reading command: a JSON array of records.
Result<std::string> serialize_activity_logs(const std::vector<ActivityLogEntry>& entries);

}  // namespace sessalink
