#pragma once

// The page's reads and writes of the local session data.

#include <filesystem>
#include <string>
#include <string_view>

#include "commands/command.h"

namespace sessalink::commands {

Result<CommandValue> execute_sql(const CommandCall& call);
Result<CommandValue> get_session_content(const CommandCall& call);
Result<CommandValue> get_session_contents(const CommandCall& call);
Result<CommandValue> get_all_projects(const CommandCall& call);
Result<CommandValue> get_project_by_id(const CommandCall& call);
Result<CommandValue> quick_rate_session(const CommandCall& call);
Result<CommandValue> get_session_rating(const CommandCall& call);
Result<CommandValue> clear_all_sessions(const CommandCall& call);
Result<CommandValue> clear_provider_sessions(const CommandCall& call);

// The whole UTF-8 text of a file that lies under the data folder once links are resolved; any
// other path is refused, so the page cannot read arbitrary files through this command.
Result<std::string> read_data_file(const std::filesystem::path& path);

}  // namespace sessalink::commands
