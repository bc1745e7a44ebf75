#pragma once

#include <stop_token>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/stopping.h"
#include "commands/command.h"
#include "platform/result.h"
#include "records/session_info.h"

namespace sessalink::commands {

// Imports a provider's existing sessions: scans its home directory, saves every session found
// and reports "rescan-progress" to the page through `app` (which may be null). The scan's flag
// in the provider's sync progress is cleared whether the scan succeeds or fails. A stop (the
// application's unless another is given) ends it before its next session, keeping those saved.
Result<std::vector<SessionInfo>> run_historical_scan(const AppHandlePtr& app, std::string_view provider_id,
                                                     const std::stop_token& stop = application_stop_token());

// `scan_historical_sessions {providerId}`.
Result<CommandValue> scan_historical_sessions(const CommandCall& call);

}  // namespace sessalink::commands
