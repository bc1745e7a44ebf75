#pragma once

namespace sessalink::platform {

// Hands the allocator's free memory back to the system: after a large reply is dropped, the
// process would otherwise keep its peak size.
void release_free_memory();

}  // namespace sessalink::platform
