#pragma once

#include "logs/app_log.h"

namespace sessalink::commands {

// The command handlers' records in the application log.
inline constexpr Logger commands_log{"sessalink_desktop::commands"};

}  // namespace sessalink::commands
