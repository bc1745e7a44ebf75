/*
 * Polls a condition every 5 ms against a steady-clock deadline, and asks it one last time once the
 * deadline has passed.
 */
#include "support/wait_for.h"

#include <thread>

namespace sessalink::testing {

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace sessalink::testing
