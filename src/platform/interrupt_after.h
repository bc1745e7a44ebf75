#pragma once

#include <time.h>

#include <chrono>

namespace sessalink::platform {

// While it lives, a system call of the thread that made it which still waits after `deadline` is
// interrupted (it fails with EINTR), and again every tenth of a second after that: for a library
// that opens files itself, where a FIFO would hold the thread for good. Calls that never wait,
// as those on regular files, go on as before.
class InterruptAfter {
public:
    explicit InterruptAfter(std::chrono::milliseconds deadline);
    ~InterruptAfter();
    InterruptAfter(const InterruptAfter&) = delete;
    InterruptAfter& operator=(const InterruptAfter&) = delete;

private:
    timer_t timer_{};
    bool armed_ = false;
};

}  // namespace sessalink::platform
