#include "platform/task_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/threads.h"

namespace sessalink::platform {

void TaskPool::Executor::post(Task task) const { pool_->post(std::move(task)); }

TaskPool::TaskPool(std::size_t most_threads, std::string name, std::chrono::milliseconds idle_limit)
    : most_threads_(std::max<std::size_t>(1, most_threads)), name_(std::move(name)), idle_limit_(idle_limit) {}

TaskPool::~TaskPool() {
    stop();
    join();
}

std::size_t TaskPool::threads() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

void TaskPool::post(Task task) {
    std::list<Worker> ended;  // joined as the function returns, outside the lock their threads last took
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    ended = take_ended();
    queue_.push_back(std::move(task));
    // Idle workers each take one waiting task; only tasks beyond them need a new worker.
    if (queue_.size() > idle_ && alive_ < most_threads_) start_worker();
    else work_ready_.notify_one();
}

void TaskPool::stop() {
    std::deque<Task> dropped;  // destroyed outside the lock: a task may own what posts again
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(queue_);
    }
    work_ready_.notify_all();
}

void TaskPool::join() {
    std::list<Worker> workers;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || (queue_.empty() && idle_ == alive_); });
        stopped_ = true;
        work_ready_.notify_all();
        changed_.wait(lock, [&] { return alive_ == 0; });
        workers.swap(workers_);
    }
}

// Under the lock.
void TaskPool::start_worker() {
    Worker& worker = workers_.emplace_back();
    try {
        worker.thread = std::jthread([this, &worker] { work(worker); });
        ++alive_;
    } catch (const std::system_error&) {
        workers_.pop_back();
        // No thread to be had: the task waits for a worker that runs, and without one it cannot run.
        if (alive_ == 0) throw;
    }
}

// Under the lock: the workers that have ended, for joining.
std::list<TaskPool::Worker> TaskPool::take_ended() {
    std::list<Worker> ended;
    for (auto worker = workers_.begin(); worker != workers_.end();) {
        auto next = std::next(worker);
        if (worker->ended) ended.splice(ended.end(), workers_, worker);
        worker = next;
    }
    return ended;
}

void TaskPool::work(Worker& self) {
    name_this_thread(name_);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty() && !stopped_) {
            ++idle_;
            changed_.notify_all();
            const bool woken = work_ready_.wait_for(lock, idle_limit_, [&] { return stopped_ || !queue_.empty(); });
            --idle_;
            if (!woken) break;
        }
        if (stopped_) break;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
    --alive_;
    self.ended = true;
    changed_.notify_all();
}

}  // namespace sessalink::platform
