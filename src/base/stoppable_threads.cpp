#include "base/stoppable_threads.h"

namespace sessalink {

bool StoppableThreads::start(std::function<void(std::stop_token)> body) {
    std::list<Run> ended;  // joined as the function returns, outside the lock their threads last took
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        for (auto run = runs_.begin(); run != runs_.end();) {
            auto next = std::next(run);
            if (run->ended) ended.splice(ended.end(), runs_, run);
            run = next;
        }
        Run& run = runs_.emplace_back();
        run.thread = std::jthread([this, &run, body = std::move(body)](std::stop_token stop) {
            body(std::move(stop));
            std::lock_guard done(mutex_);
            run.ended = true;
        });
    }
    return true;
}

void StoppableThreads::stop_all() {
    std::list<Run> running;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        running.swap(runs_);
    }
    for (Run& run : running) run.thread.request_stop();
    // Each jthread joins as `running` goes.
}

}  // namespace sessalink
