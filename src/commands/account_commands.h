#pragma once

// The account settings, sign-in and sign-out, and the provider settings commands.

#include "commands/command.h"

namespace sessalink::commands {

Result<CommandValue> load_config_command(const CommandCall& call);
Result<CommandValue> save_config_command(const CommandCall& call);
Result<CommandValue> clear_config_command(const CommandCall& call);
// Answers once the browser sign-in has ended, from a thread of its own.
void login_command(const CommandCall& call, CommandReply reply);
Result<CommandValue> logout_command(const CommandCall& call);
Result<CommandValue> load_provider_config_command(const CommandCall& call);
Result<CommandValue> save_provider_config_command(const CommandCall& call);
Result<CommandValue> delete_provider_config_command(const CommandCall& call);
Result<CommandValue> check_directory_exists(const CommandCall& call);
Result<CommandValue> scan_projects_command(const CommandCall& call);
Result<CommandValue> open_folder_in_os(const CommandCall& call);

// Writes config.json with every account key null.
Status clear_account_config();

}  // namespace sessalink::commands
