#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace sessalink {

// One running provider watcher: the value its provider's start function returned, with that
// provider's stop function. Releasing the handle runs the stop function and then releases the
// value (its notifier, flag and shared parts), so a watcher never outlives its handle.
class WatcherHandle {
public:
    template <typename Watcher, typename Stop>
        requires std::is_invocable_v<Stop&, Watcher&>
    WatcherHandle(Watcher watcher, Stop stop)
        : held_(std::make_unique<Held<Watcher, Stop>>(std::move(watcher), std::move(stop))) {}

    WatcherHandle(WatcherHandle&&) noexcept = default;
    WatcherHandle& operator=(WatcherHandle&& other) noexcept {
        if (this != &other) {
            release();
            held_ = std::move(other.held_);
        }
        return *this;
    }
    ~WatcherHandle() { release(); }

    // Runs the provider's stop function without releasing the watcher.
    void stop() {
        if (held_) held_->stop();
    }

    // The watcher value when this handle holds one of that type.
    template <typename Watcher>
    Watcher* get_if() {
        auto* held = dynamic_cast<Value<Watcher>*>(held_.get());
        return held ? &held->watcher : nullptr;
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void stop() = 0;
    };
    template <typename Watcher>
    struct Value : Base {
        explicit Value(Watcher w) : watcher(std::move(w)) {}
        Watcher watcher;
    };
    template <typename Watcher, typename Stop>
    struct Held final : Value<Watcher> {
        Held(Watcher w, Stop s) : Value<Watcher>(std::move(w)), stop_watcher(std::move(s)) {}
        void stop() override { stop_watcher(this->watcher); }
        Stop stop_watcher;
    };

    void release() {
        if (!held_) return;
        held_->stop();
        held_.reset();
    }

    std::unique_ptr<Base> held_;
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
