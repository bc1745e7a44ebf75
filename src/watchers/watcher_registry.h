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

// The running watchers by provider id, one at most per id, behind one lock. Releasing the
// registry releases every handle in it.
class WatcherRegistry {
public:
    // The registry while its lock is held; keep it only for the short work that needs the lock.
    class Locked {
    public:
        // Stores the handle under the id; a handle it replaces is released at once, its watcher
        // stopped, while the lock is still held.
        void insert(std::string provider_id, WatcherHandle handle) {
            auto [entry, inserted] = entries_.try_emplace(std::move(provider_id), std::move(handle));
            if (!inserted) entry->second = std::move(handle);
        }
        // Takes the handle out; the caller stops and releases it (before letting the lock go).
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
        // Releases every handle, each watcher stopped, while the lock is held.
        void clear() { entries_.clear(); }

    private:
        friend class WatcherRegistry;
        Locked(std::mutex& mutex, std::map<std::string, WatcherHandle, std::less<>>& entries)
            : lock_(mutex), entries_(entries) {}
        std::unique_lock<std::mutex> lock_;
        std::map<std::string, WatcherHandle, std::less<>>& entries_;
    };

    Locked lock() { return Locked(mutex_, entries_); }

private:
    std::mutex mutex_;
    std::map<std::string, WatcherHandle, std::less<>> entries_;
};

}  // namespace sessalink
