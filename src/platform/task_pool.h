#pragma once

// Worker threads started as tasks arrive: a task goes to an idle worker, or to a new one while
// fewer than the pool's most run, else it waits its turn. A worker idle for a while ends, so a
// process at rest keeps only the threads it uses.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace sessalink::platform {

class TaskPool {
public:
    using Task = std::move_only_function<void()>;

    // A handle to post through; the pool must outlive it.
    class Executor {
    public:
        void post(Task task) const;

    private:
        friend class TaskPool;
        explicit Executor(TaskPool& pool) : pool_(&pool) {}
        TaskPool* pool_;
    };

    // Workers carry `name` (cut to 15 bytes).
    explicit TaskPool(std::size_t most_threads, std::string name = "tasks",
                      std::chrono::milliseconds idle_limit = std::chrono::seconds(10));
    // Stops and joins.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    Executor get_executor() { return Executor(*this); }
    // Once stopped, the task is dropped without running.
    void post(Task task);
    // Tasks not yet begun are dropped, and so are later ones; running tasks go on.
    void stop();
    // Returns once every worker has ended: after `stop`, when the running tasks have returned;
    // before it, when every task posted so far has run. Stops the pool.
    void join();

    std::size_t most_threads() const { return most_threads_; }
    // Workers alive now.
    std::size_t threads() const;

private:
    struct Worker {
        std::jthread thread;  // joins as the worker goes
        bool ended = false;
    };

    void work(Worker& self);
    void start_worker();
    std::list<Worker> take_ended();

    const std::size_t most_threads_;
    const std::string name_;
    const std::chrono::milliseconds idle_limit_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable changed_;  // a worker went idle or ended
    std::deque<Task> queue_;
    std::list<Worker> workers_;
    std::size_t alive_ = 0;
    std::size_t idle_ = 0;
    bool stopped_ = false;
};

}  // namespace sessalink::platform
