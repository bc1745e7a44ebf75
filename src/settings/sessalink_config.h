#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/result.h"

namespace sessalink {

// The account settings in `~/.sessalink/config.json`. The file holds the API key: it is written
// owner-only and no field is ever logged.
struct SessalinkConfig {
    std::optional<std::string> apiKey;
    std::optional<std::string> serverUrl;
    std::optional<std::string> username;
    std::optional<std::string> name;
    std::optional<std::string> avatarUrl;
    std::optional<std::string> tenantId;
    std::optional<std::string> tenantName;

    bool operator==(const SessalinkConfig&) const = default;
};

// The record from config.json; the empty record when there is no file (none is created).
Result<SessalinkConfig> load_config();

// Replaces config.json (mode 0600) atomically with the nine-line pretty form.
Status save_config(const SessalinkConfig& config);

// Errors carry " at line L column C".
Result<SessalinkConfig> parse_config_json(std::string_view text);
// The command argument; errors carry no position.
Result<SessalinkConfig> parse_config_arg(const nlohmann::json& value);

std::string serialize_config(const SessalinkConfig& config);  // compact
std::string pretty_config(const SessalinkConfig& config);     // the file form

// 0 to 6 in declared order, 7 for any other key.
std::size_t config_field_index(std::string_view key);

}  // namespace sessalink
