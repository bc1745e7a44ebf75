#pragma once

namespace sessalink::platform {

// Hands the heap's free pages back to the system. After a scan or the conversion of a large
// file the freed buffers would otherwise stay with the process, split up between its threads'
// heaps.
void release_free_memory();

}  // namespace sessalink::platform
