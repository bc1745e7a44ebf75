/*
 * Joins the caller's running flag with the upload counts for the queue's current work, leaving the
 * last field empty.
 */
#include "providers/common/watcher_status.h"

#include "database/upload_state.h"
#include "upload_queue/queue_manager.h"

namespace sessalink {

WatcherStatus watcher_status(bool running, const UploadQueue& queue) {
    const database::UploadCounts counts = database::get_upload_status(queue.processing());
    return {running, counts.pending, counts.processing, counts.failed, std::nullopt};
}

}  // namespace sessalink
