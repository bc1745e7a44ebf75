/*
 * Arms a POSIX timer whose signal goes to the constructing thread alone, so that a waiting system
 * call there fails with EINTR. The constructor installs the process-wide handler on first use,
 * then creates and starts the timer; the destructor deletes it.
 */
#include "platform/interrupt_after.h"

#include <algorithm>
#include <csignal>

#include <unistd.h>

namespace sessalink::platform {

namespace {

int interrupt_signal() { return SIGRTMIN + 2; }

// The handler has to exist, empty as it is: the default action of a real-time signal ends the
// process.
void do_nothing(int) {}

// Without SA_RESTART, so that the waiting call fails instead of waiting again.
void install_handler() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = do_nothing;
        sigemptyset(&action.sa_mask);
        return ::sigaction(interrupt_signal(), &action, nullptr) == 0;
    }();
    (void)installed;
}

timespec timespec_of(std::chrono::nanoseconds span) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    // 1500 ms gives 1 s and 500000000 ns.
    return {static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

}  // namespace

InterruptAfter::InterruptAfter(std::chrono::milliseconds deadline) {
    install_handler();
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = interrupt_signal();
    event._sigev_un._tid = ::gettid();
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
    armed_ = true;
    itimerspec when{};
    // A zero first expiry would leave the timer unarmed.
    when.it_value = timespec_of(std::max<std::chrono::nanoseconds>(deadline, std::chrono::nanoseconds(1)));
    // Repeats because a signal that lands just before the call starts to wait interrupts nothing.
    when.it_interval = timespec_of(std::chrono::milliseconds(100));
    (void)::timer_settime(timer_, 0, &when, nullptr);
}

InterruptAfter::~InterruptAfter() {
    if (armed_) ::timer_delete(timer_);
}

}  // namespace sessalink::platform
