#include "base/runtime.h"

#include <algorithm>
#include <thread>

namespace sessalink {

asio::thread_pool& runtime() {
    static auto* pool = new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
    return *pool;
}

asio::thread_pool& waiting_runtime() {
    // Waiting tasks use little besides their thread; enough that the page's fetches, folder
    // scans and statements of a busy moment never queue behind stuck ones.
    static auto* pool = new asio::thread_pool(32);
    return *pool;
}

asio::thread_pool& fetch_runtime() {
    static auto* pool = new asio::thread_pool(32);
    return *pool;
}

}  // namespace sessalink
