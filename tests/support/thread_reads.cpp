/*
 * Scans the kernel's I/O counters for the calling thread and returns `rchar`, or 0 if that cannot
 * be read.
 */
#include "support/thread_reads.h"

#include <fstream>
#include <string>

namespace sessalink::testing {

std::uint64_t bytes_read_by_this_thread() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

}  // namespace sessalink::testing
