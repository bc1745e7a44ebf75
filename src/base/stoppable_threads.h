#pragma once

// Long waits that run on threads of their own (a sign-in waits minutes for the browser) stay owned
// by the application: stopping asks each to end and joins it, so none outlives what it uses.

#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace sessalink {

class StoppableThreads {
public:
    StoppableThreads() = default;
    StoppableThreads(const StoppableThreads&) = delete;
    StoppableThreads& operator=(const StoppableThreads&) = delete;
    ~StoppableThreads() { stop_all(); }

    // Runs `body` on a new thread; false, and nothing run, once stopping. Threads that ended are joined here.
    bool start(std::function<void(std::stop_token)> body);
    // Requests every thread to stop and joins them; later starts are refused.
    void stop_all();

private:
    struct Run {
        std::jthread thread;
        bool ended = false;
    };
    std::mutex mutex_;
    std::list<Run> runs_;
    bool stopping_ = false;
};

}  // namespace sessalink
