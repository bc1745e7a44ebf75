#pragma once

namespace sessalink::platform {

// Hands the heap's free pages back to the system. After a scan, the conversion of a large file or
// a large page reply, the freed buffers would otherwise stay with the process, split up between
// its threads' heaps.
void release_free_memory();

// Gives every large block (a converted file, a long line) pages of its own, which go back to the
// system as soon as it is freed and grow without a copy. Left to itself the allocator raises that
// bound after the first such block is freed, and the later ones then stay in the heap. Called
// once, before the threads start.
void map_large_blocks_apart();

}  // namespace sessalink::platform
