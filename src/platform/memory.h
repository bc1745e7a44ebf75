#pragma once

namespace sessalink::platform {

// Hands the heap's free pages back to the system. After a scan, the conversion of a large file or
// a large page reply, the freed buffers would otherwise stay with the process, split up between
// its threads' heaps.
void release_free_memory();

// Sets the heap's bounds for a long-running process of many threads: every large block (a
// converted file, a long line) gets pages of its own, which go back to the system as soon as it is
// freed, and the threads share at most four heaps. Called once, before the threads start.
void tune_allocator();

}  // namespace sessalink::platform
