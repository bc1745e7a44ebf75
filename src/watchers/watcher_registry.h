#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "providers/common/watcher_runtime.h"

namespace sessalink {

// One running provider watcher: its runtime with its provider's stop function. Releasing the
// handle runs the stop function and then releases the runtime (its thread joined), so a watcher
// never outlives its handle.
class WatcherHandle {
public:
    using Stop = std::function<void(WatcherRuntime&)>;

    WatcherHandle(WatcherRuntime runtime, Stop stop)
        : runtime_(std::make_unique<WatcherRuntime>(std::move(runtime))), stop_(std::move(stop)) {}

    WatcherHandle(WatcherHandle&&) noexcept = default;
    WatcherHandle& operator=(WatcherHandle&& other) noexcept {
        if (this != &other) {
            release();
            runtime_ = std::move(other.runtime_);
            stop_ = std::move(other.stop_);
        }
        return *this;
    }
    ~WatcherHandle() { release(); }

    // Runs the provider's stop function without releasing the watcher.
    void stop() {
        if (runtime_) stop_(*runtime_);
    }

    const WatcherRuntime& runtime() const { return *runtime_; }

private:
    void release() {
        if (!runtime_) return;
        stop_(*runtime_);
        runtime_.reset();
    }

    std::unique_ptr<WatcherRuntime> runtime_;
    Stop stop_;
};

// The running watchers by provider id, one at most per id, behind one lock. A handle taken out
// of the registry is released by its caller after the lock is let go: releasing joins the watch
// thread, which may be in the middle of a long conversion, and no other command may wait for
// that. Releasing the registry releases every handle in it.
class WatcherRegistry {
public:
    using Entries = std::map<std::string, WatcherHandle, std::less<>>;

    // The registry while its lock is held; keep it only for the short work that needs the lock.
    class Locked {
    public:
        // Stores the handle under the id and gives back the handle it replaces, for the caller
        // to release once the lock is let go.
        std::optional<WatcherHandle> insert(std::string provider_id, WatcherHandle handle) {
            auto [entry, inserted] = entries_.try_emplace(std::move(provider_id), std::move(handle));
            if (inserted) return std::nullopt;
            std::optional<WatcherHandle> replaced(std::move(entry->second));
            entry->second = std::move(handle);
            return replaced;
        }
        // Takes the handle out; the caller stops and releases it once the lock is let go.
        std::optional<WatcherHandle> remove(std::string_view provider_id) {
            auto found = entries_.find(provider_id);
            if (found == entries_.end()) return std::nullopt;
            std::optional<WatcherHandle> handle(std::move(found->second));
            entries_.erase(found);
            return handle;
        }
        WatcherHandle* find(std::string_view provider_id) {
            auto found = entries_.find(provider_id);
            return found == entries_.end() ? nullptr : &found->second;
        }
        std::size_t size() const { return entries_.size(); }
        // Takes every handle out, for the caller to release once the lock is let go.
        Entries take_all() { return std::exchange(entries_, {}); }

    private:
        friend class WatcherRegistry;
        Locked(std::mutex& mutex, Entries& entries) : lock_(mutex), entries_(entries) {}
        std::unique_lock<std::mutex> lock_;
        Entries& entries_;
    };

    Locked lock() { return Locked(mutex_, entries_); }

private:
    std::mutex mutex_;
    Entries entries_;
};

}  // namespace sessalink
