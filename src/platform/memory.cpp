#include "platform/memory.h"

#include <malloc.h>

namespace sessalink::platform {

namespace {

constexpr int kLargeBlockBytes = 1 << 20;

}  // namespace

void release_free_memory() { ::malloc_trim(0); }

void map_large_blocks_apart() {
    ::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);  // NOLINT(concurrency-mt-unsafe): runs before the threads start
    // Fixing the bound above also fixes the heaps' trim bound at 128 KB: every freed block of a few
    // hundred KB (a store's blob, a long line) then gave its pages back at once, and the next one
    // faulted them in again, with a TLB shootdown on every core each time. Up to a large block's
    // size stays with a heap instead.
    ::mallopt(M_TRIM_THRESHOLD, kLargeBlockBytes);  // NOLINT(concurrency-mt-unsafe): as above
}

}  // namespace sessalink::platform
