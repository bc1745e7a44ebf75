#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/result.h"

namespace sessalink {

// One provider's settings in `~/.sessalink/providers/<provider id>.json`.
struct ProviderConfig {
    bool enabled = false;
    std::string homeDirectory;             // as the user gave it; "~" is expanded by its users
    std::string projectSelection = "ALL";  // only exactly "ALL" means every project
    std::vector<std::string> selectedProjects;
    std::optional<std::string> lastScanned;
    std::string syncMode = "Nothing";

    bool operator==(const ProviderConfig&) const = default;
};

// Every operation taking a provider id refuses any id but the six with
// "Unsupported provider: {id}" before it touches the disk.
Result<ProviderConfig> load_provider_config(std::string_view provider_id);  // defaults when no file
Status save_provider_config(std::string_view provider_id, const ProviderConfig& config);
Status delete_provider_config(std::string_view provider_id);  // no file is no error
Result<std::filesystem::path> provider_config_path(std::string_view provider_id);
Status ensure_providers_dir();

Result<ProviderConfig> parse_provider_config_json(std::string_view text);  // errors with position
Result<ProviderConfig> parse_provider_config_arg(const nlohmann::json& value);

std::string serialize_provider_config(const ProviderConfig& config);  // compact
std::string pretty_provider_config(const ProviderConfig& config);     // the file form

// 0 to 5 in declared order, 6 for any other key.
std::size_t provider_config_field_index(std::string_view key);

}  // namespace sessalink
