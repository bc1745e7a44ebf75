#pragma once

#include <cstdint>

namespace sessalink::testing {

// Bytes the calling thread has read from files, pipes and sockets so far: tells what a call
// read itself from what other threads read meanwhile.
std::uint64_t bytes_read_by_this_thread();

}  // namespace sessalink::testing
