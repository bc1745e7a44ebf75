#pragma once

#include "platform/task_pool.h"

namespace sessalink {

// The process-wide pool that runs command tasks and background subscribers, one worker per core
// this process may use (at least four). It lives until the process ends; nothing is joined at exit.
platform::TaskPool& runtime();

// The pool for tasks that can wait long on what lies outside the process (a stalled host, a folder
// on a stalled file system) or run long (a page statement): however many of them are stuck, the
// runtime pool's workers stay free for every other command and the background work.
platform::TaskPool& waiting_runtime();

// The pool for the page's fetches: a host that accepts and never answers holds a fetch's thread
// until its time limit, minutes later, so fetches wait on no thread the page's statements, folder
// scans or other plugins need.
platform::TaskPool& fetch_runtime();

}  // namespace sessalink
