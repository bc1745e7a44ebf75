/*
 * Declares the handlers behind the upload queue and historical sync commands. They share one
 * signature, the one a command entry's function has: the call with its arguments and state comes
 * in, and either the reply value or an error goes out.
 */
#pragma once

#include "commands/command.h"
#include "platform/result.h"

// The commands of the upload queue page and of the historical sync.
namespace sessalink::commands {

Result<CommandValue> get_upload_queue_status(const CommandCall& call);
Result<CommandValue> get_upload_queue_items(const CommandCall& call);
Result<CommandValue> retry_failed_uploads(const CommandCall& call);
Result<CommandValue> clear_failed_uploads(const CommandCall& call);
Result<CommandValue> retry_single_upload(const CommandCall& call);
Result<CommandValue> remove_queue_item(const CommandCall& call);
Result<CommandValue> sync_historical_sessions(const CommandCall& call);
Result<CommandValue> get_session_sync_progress(const CommandCall& call);
Result<CommandValue> reset_session_sync_progress(const CommandCall& call);

}  // namespace sessalink::commands
