#pragma once

#include "records/watcher_status.h"

namespace sessalink {

class UploadQueue;

// A watcher's status: whether it runs, and the upload counts with the watcher's queue's uploads in flight.
WatcherStatus watcher_status(bool running, const UploadQueue& queue);

}  // namespace sessalink
