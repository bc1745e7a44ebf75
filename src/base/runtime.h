#pragma once

#include <asio/thread_pool.hpp>

namespace sessalink {

// The process-wide pool that runs command tasks and background subscribers. It lives until the
// process ends; nothing is joined at exit.
asio::thread_pool& runtime();

}  // namespace sessalink
