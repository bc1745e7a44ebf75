#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "watchers/watcher_registry.h"

namespace sessalink::testing {

// What happened to fake watchers, in order: "{name} stopped", "{name} released".
using WatcherJournal = std::shared_ptr<std::vector<std::string>>;

// A watcher value that writes to the journal when its stop function runs and when it is released.
struct FakeWatcher {
    FakeWatcher(WatcherJournal shared_journal, std::string watcher_name)
        : journal(std::move(shared_journal)), name(std::move(watcher_name)) {}
    FakeWatcher(FakeWatcher&&) noexcept = default;
    ~FakeWatcher() {
        if (journal) journal->push_back(name + " released");
    }

    WatcherJournal journal;
    std::string name;
    std::vector<std::string> projects;
};

inline WatcherHandle fake_watcher_handle(const WatcherJournal& journal, std::string name,
                                         std::vector<std::string> projects = {}) {
    FakeWatcher watcher(journal, std::move(name));
    watcher.projects = std::move(projects);
    return WatcherHandle(std::move(watcher), [](FakeWatcher& w) { w.journal->push_back(w.name + " stopped"); });
}

}  // namespace sessalink::testing
