#include "platform/memory.h"

#include <malloc.h>

#include <algorithm>

#include "platform/threads.h"

namespace sessalink::platform {

namespace {

constexpr int kLargeBlockBytes = 1 << 20;
constexpr unsigned kMostHeaps = 4;

}  // namespace

void release_free_memory() { ::malloc_trim(0); }

void tune_allocator() {
    // Left to itself the allocator raises this bound after the first large block is freed, and the
    // later ones then stay in the heap.
    ::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);  // NOLINT(concurrency-mt-unsafe): runs before the threads start
    // Fixing the bound above also fixes the heaps' trim bound at 128 KB: every freed block of a few
    // hundred KB (a store's blob, a long line) then gave its pages back at once, and the next one
    // faulted them in again, with a TLB shootdown on every core each time. Up to a large block's
    // size stays with a heap instead.
    ::mallopt(M_TRIM_THRESHOLD, kLargeBlockBytes);  // NOLINT(concurrency-mt-unsafe): as above
    // By default a heap is made for every thread that meets a busy one, up to eight per core; each
    // keeps the pages its freed blocks leave, so a process whose pools and watchers take turns
    // grew by a megabyte a minute under continuous writing, with no plateau. One heap per core still
    // grew by 8 MB in 20 minutes of it, spread over eight heaps; four hold what the live work needs
    // (2 MB in those minutes) and cost a scan of all cores a few percent.
    const auto heaps = static_cast<int>(std::clamp(usable_cores(), 1U, kMostHeaps));
    ::mallopt(M_ARENA_MAX, heaps);  // NOLINT(concurrency-mt-unsafe): as above
}

}  // namespace sessalink::platform
