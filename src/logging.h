#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace sessalink {

// Appends one entry to `logs/<source>.log` and emits a record to the application log.
// Callable from any thread.
Status write_provider_log(std::string_view source, std::string_view level, std::string_view message,
                          const std::optional<nlohmann::json>& details = std::nullopt);

}  // namespace sessalink
