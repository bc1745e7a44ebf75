#pragma once

// Work over many independent items (files of a scan) spread over every core.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/stopping.h"
#include "platform/threads.h"

namespace sessalink {

// Calls a task on every index of [0, count), on one thread per core the process may use (never
// more threads than indices). `make_task` runs once on each thread, so a task may keep state of its own; returns
// when every index is done. Once `stop` is requested (the application's stop unless another is
// given), indices not yet begun are skipped: a scan ends at its next file.
template <typename MakeTask>
void for_each_index_on_every_core(std::size_t count, MakeTask make_task,
                                  const std::stop_token& stop = application_stop_token()) {
    std::atomic<std::size_t> next{0};
    const std::size_t workers = std::min<std::size_t>(platform::usable_cores(), count);
    if (workers <= 1) {  // one item, as a live save has: a thread of its own cost more than the item
        auto task = make_task();
        for (std::size_t i = 0; i < count && !stop.stop_requested(); ++i) task(i);
        return;
    }
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            platform::name_this_thread("scan");
            auto task = make_task();
            for (std::size_t i = next++; i < count && !stop.stop_requested(); i = next++) task(i);
        });
    }
}

}  // namespace sessalink
