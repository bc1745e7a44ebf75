#include "platform/memory.h"

#include <malloc.h>

namespace sessalink::platform {

namespace {

constexpr int kLargeBlockBytes = 1 << 20;

}  // namespace

void release_free_memory() { ::malloc_trim(0); }

void map_large_blocks_apart() {
    ::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);  // NOLINT(concurrency-mt-unsafe): runs before the threads start
}

}  // namespace sessalink::platform
