#pragma once

#include <span>
#include <string_view>

#include "commands/command.h"
#include "platform/embedded.h"

namespace sessalink {
namespace embedded {
// The six provider set-up guides, compiled in from src/commands/setup_instructions/.
std::span<const EmbeddedFile> setup_instructions_files();
}  // namespace embedded

namespace commands {

// The guide of that exact file name, or "Unknown setup instructions file: {name}".
Result<std::string_view> setup_instructions(std::string_view file_name);

Result<CommandValue> load_setup_instructions_command(const CommandCall& call);

}  // namespace commands
}  // namespace sessalink
