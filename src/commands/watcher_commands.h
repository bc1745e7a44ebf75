#pragma once

#include <vector>

#include "commands/command.h"

namespace sessalink::commands {

// The start, stop and status commands of every provider's watcher in the application state's
// registry, three per provider in the provider registry's order.
std::vector<CommandEntry> watcher_command_entries();

}  // namespace sessalink::commands
