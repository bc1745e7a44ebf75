#pragma once

#include <string_view>

namespace sessalink::platform {

// Names the calling thread by its job, as the system's process lists and debuggers show it; a
// name is cut to the system's 15 bytes.
void name_this_thread(std::string_view name);

// The CPUs this process may run on (its affinity mask, as `taskset` sets it), at least 1: a
// machine's core count overstates what a confined process can use.
unsigned usable_cores();

}  // namespace sessalink::platform
