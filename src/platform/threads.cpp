/*
 * Wraps the system calls that name a thread and count the CPUs open to it.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <thread>

namespace sessalink::platform {

void name_this_thread(std::string_view name) {
    constexpr std::size_t longest = 15;
    // The copy adds the terminating null; a longer name would be refused whole, not shortened.
    const std::string cut(name.substr(0, longest));
    pthread_setname_np(pthread_self(), cut.c_str());
}

unsigned usable_cores() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) return std::max(1, CPU_COUNT(&mask));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace sessalink::platform
