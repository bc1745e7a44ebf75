#include "base/runtime.h"

#include <algorithm>

#include "platform/threads.h"

namespace sessalink {

// Each pool's workers start as its tasks arrive and end after a while without one.

platform::TaskPool& runtime() {
    static auto* pool = new platform::TaskPool(std::max(4u, platform::usable_cores()), "runtime");
    return *pool;
}

platform::TaskPool& waiting_runtime() {
    // Waiting tasks use little besides their thread; enough that the page's fetches, folder
    // scans and statements of a busy moment never queue behind stuck ones.
    static auto* pool = new platform::TaskPool(32, "waiting");
    return *pool;
}

platform::TaskPool& fetch_runtime() {
    static auto* pool = new platform::TaskPool(32, "fetch");
    return *pool;
}

}  // namespace sessalink
