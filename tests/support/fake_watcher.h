#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "watchers/watcher_registry.h"

namespace sessalink::testing {

// What happened to fake watchers, in order: "{name} stopped", "{name} released".
using WatcherJournal = std::shared_ptr<std::vector<std::string>>;

// A watcher that writes to the journal when its stop function runs and when its thread ends,
// which is when the handle releases it.
inline WatcherHandle fake_watcher_handle(const WatcherJournal& journal, const std::string& name) {
    auto notifier = platform::create_notifier();
    if (!notifier) throw std::runtime_error(notifier.error());
    WatchHooks hooks{.provider = "app",
                     .receive_timeout = std::chrono::hours(1),
                     .log = {.write =
                                 [journal, name](std::string_view level, const std::string&) {
                                     if (level == "INFO") journal->push_back(name + " released");
                                 },
                             .ended = "ended"}};
    return WatcherHandle(WatcherRuntime(std::move(*notifier), nullptr, std::move(hooks)),
                         [journal, name](WatcherRuntime&) { journal->push_back(name + " stopped"); });
}

}  // namespace sessalink::testing
