#include "base/runtime.h"

#include <algorithm>
#include <thread>

namespace sessalink {

asio::thread_pool& runtime() {
    static auto* pool = new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
    return *pool;
}

}  // namespace sessalink
