#pragma once

// Seam until the upload queue lands in full: the account settings that the sign-in and sign-out
// hand to the queue of the application state. Once the queue keeps its own copy, these two become
// calls of its `set_queue_config` and its configuration snapshot.

#include <optional>

#include "app_state.h"
#include "settings/sessalink_config.h"

namespace sessalink {

void set_queue_account(UploadQueue& queue, const SessalinkConfig& config);

// The settings last handed to this queue; none before the first hand-over.
std::optional<SessalinkConfig> queue_account(const UploadQueue& queue);

}  // namespace sessalink
