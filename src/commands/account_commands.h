#pragma once

// The account settings, sign-in and sign-out, and the provider settings commands.

#include "commands/router.h"

namespace sessalink::commands {

Result<nlohmann::json> load_config_command(const CommandCall& call);
Result<nlohmann::json> save_config_command(const CommandCall& call);
Result<nlohmann::json> clear_config_command(const CommandCall& call);
Result<nlohmann::json> login_command(const CommandCall& call);
Result<nlohmann::json> logout_command(const CommandCall& call);
Result<nlohmann::json> load_provider_config_command(const CommandCall& call);
Result<nlohmann::json> save_provider_config_command(const CommandCall& call);
Result<nlohmann::json> delete_provider_config_command(const CommandCall& call);
Result<nlohmann::json> check_directory_exists(const CommandCall& call);
Result<nlohmann::json> scan_projects_command(const CommandCall& call);
Result<nlohmann::json> open_folder_in_os(const CommandCall& call);

// Writes config.json with every account key null.
Status clear_account_config();

}  // namespace sessalink::commands
