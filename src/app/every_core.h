#pragma once

// Work over many independent items (files of a scan) spread over every core.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace sessalink {

// Calls a task on every index of [0, count), on one thread per core (never more threads than
// indices). `make_task` runs once on each thread, so a task may keep state of its own; returns
// when every index is done.
template <typename MakeTask>
void for_each_index_on_every_core(std::size_t count, MakeTask make_task) {
    std::atomic<std::size_t> next{0};
    const std::size_t workers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), count);
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            auto task = make_task();
            for (std::size_t i = next++; i < count; i = next++) task(i);
        });
    }
}

}  // namespace sessalink
