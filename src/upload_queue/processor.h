#pragma once

#include <string_view>

#include "platform/result.h"
#include "upload_queue/queue_manager.h"

namespace sessalink {

// Starts the queue's processor on its own thread; a second start does nothing.
Status start_upload_queue(const UploadQueuePtr& queue);

// One pass of the processor: the credentials check, a database poll when one is due, and one item
// task for each free permit. Gives the time of the last poll.
platform::UtcTime run_processor_pass(const UploadQueuePtr& queue, platform::UtcTime last_poll);

// Reads the ready sessions and queues those not waiting or in flight already.
void poll_ready_sessions(UploadQueue& queue);

// One attempt for one item, then its outcome: marked synced, put back for a retry, or failed.
void process_upload_item(UploadQueueItem item, platform::Semaphore::Permit permit, const UploadQueuePtr& queue);

// Client errors are final; everything else (server errors, time-outs, local failures) is retried.
bool is_retryable_error(std::string_view error);

}  // namespace sessalink
