#pragma once

// Thread-to-thread hand-over primitives: a blocking queue, a lossy broadcast ring, a one-shot slot
// and a counting semaphore. Every wait can be bounded by a time-out so no caller hangs for good.

#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace sessalink::platform {

enum class RecvError {
    timeout,  // nothing arrived in time (try_recv: nothing was waiting)
    closed,   // nothing waiting and nothing will ever arrive
};

// Unbounded multi-producer queue. Values sent before close() are still delivered; after that
// every receive reports closed, and a receiver that is waiting wakes at once.
template <typename T>
class Channel {
public:
    // False when the channel is closed (the value is dropped).
    bool send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            queue_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    std::expected<T, RecvError> recv() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        return take();
    }

    template <typename Rep, typename Period>
    std::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); }))
            return std::unexpected(RecvError::timeout);
        return take();
    }

    std::expected<T, RecvError> try_recv() {
        std::unique_lock lock(mutex_);
        if (!closed_ && queue_.empty()) return std::unexpected(RecvError::timeout);
        return take();
    }

    // Waits until the channel is closed or `timeout` has passed; gives whether it is closed.
    template <typename Rep, typename Period>
    bool wait_closed(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        return ready_.wait_for(lock, timeout, [&] { return closed_; });
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

private:
    std::expected<T, RecvError> take() {
        if (queue_.empty()) return std::unexpected(RecvError::closed);
        T value = std::move(queue_.front());
        queue_.pop_front();
        return value;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_;
    bool closed_ = false;
};

// What a broadcast receive reports instead of a value.
struct BroadcastError {
    enum Kind {
        lagged,   // `skipped` values were overwritten before this receiver read them
        timeout,  // nothing arrived in time (try_recv: nothing was waiting)
        closed,   // every sender is gone and this receiver has read everything
    };
    Kind kind;
    std::uint64_t skipped = 0;
};

namespace detail {

template <typename T>
struct BroadcastState {
    explicit BroadcastState(std::size_t requested)
        : capacity(std::bit_ceil(requested < 1 ? std::size_t{1} : requested)) {}

    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> ring;      // the newest `capacity` values
    std::uint64_t head = 0;  // position of ring.front()
    std::size_t senders = 0;
    std::size_t receivers = 0;

    std::uint64_t tail() const { return head + ring.size(); }
};

}  // namespace detail

template <typename T>
class BroadcastReceiver;

// Cloneable sending side of a broadcast ring. Sending never waits: when the ring is full the
// oldest value is overwritten, and receivers that had not read it learn how many they lost.
template <typename T>
class BroadcastSender {
public:
    // The capacity is raised to the next power of two (1000 holds 1024 values).
    explicit BroadcastSender(std::size_t capacity) : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {
        state_->senders = 1;
    }
    BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    BroadcastSender(BroadcastSender&& other) noexcept = default;
    BroadcastSender& operator=(BroadcastSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~BroadcastSender() { release(); }

    // The number of receivers that will see the value, or "channel closed" when there are none
    // (the value is then dropped, not kept for later subscribers).
    std::expected<std::size_t, std::string> send(T value) {
        std::size_t receivers;
        {
            std::lock_guard lock(state_->mutex);
            receivers = state_->receivers;
            if (receivers == 0) return std::unexpected(std::string("channel closed"));
            if (state_->ring.size() == state_->capacity) {
                state_->ring.pop_front();
                ++state_->head;
            }
            state_->ring.push_back(std::move(value));
        }
        state_->ready.notify_all();
        return receivers;
    }

    // A receiver that sees every value sent from now on.
    BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

    std::size_t capacity() const { return state_->capacity; }

private:
    void release() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
};

template <typename T>
class BroadcastReceiver {
public:
    BroadcastReceiver(BroadcastReceiver&& other) noexcept : state_(std::move(other.state_)), next_(other.next_) {}
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
            next_ = other.next_;
        }
        return *this;
    }
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() { release(); }

    // A lag report moves this receiver to the oldest value still held, which the next call returns.
    std::expected<T, BroadcastError> recv() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return has_news(); });
        return take();
    }

    template <typename Rep, typename Period>
    std::expected<T, BroadcastError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(state_->mutex);
        if (!state_->ready.wait_for(lock, timeout, [&] { return has_news(); }))
            return std::unexpected(BroadcastError{BroadcastError::timeout});
        return take();
    }

    std::expected<T, BroadcastError> try_recv() {
        std::unique_lock lock(state_->mutex);
        if (!has_news()) return std::unexpected(BroadcastError{BroadcastError::timeout});
        return take();
    }

private:
    friend class BroadcastSender<T>;

    explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        ++state_->receivers;
        next_ = state_->tail();
    }

    bool has_news() const { return next_ != state_->tail() || state_->senders == 0; }

    std::expected<T, BroadcastError> take() {
        if (next_ < state_->head) {
            const std::uint64_t skipped = state_->head - next_;
            next_ = state_->head;
            return std::unexpected(BroadcastError{BroadcastError::lagged, skipped});
        }
        if (next_ == state_->tail()) return std::unexpected(BroadcastError{BroadcastError::closed});
        return state_->ring[static_cast<std::size_t>(next_++ - state_->head)];
    }

    void release() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        --state_->receivers;
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
    std::uint64_t next_ = 0;
};

namespace detail {

template <typename T>
struct OneshotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
};

}  // namespace detail

template <typename T>
class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotSender() { release(); }

    // Delivers the one value; false when the receiver is already gone. The sender is spent either way.
    bool send(T value) && {
        bool delivered;
        {
            std::lock_guard lock(state_->mutex);
            delivered = !state_->receiver_gone;
            if (delivered) state_->value = std::move(value);
            state_->sender_gone = true;
        }
        state_->ready.notify_all();
        state_.reset();
        return delivered;
    }

private:
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_gone = true;
        }
        state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotReceiver() { release(); }

    // closed: the sender was dropped without sending, or the value was already taken.
    template <typename Rep, typename Period>
    std::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(state_->mutex);
        if (!state_->ready.wait_for(lock, timeout, [&] { return state_->sender_gone; }))
            return std::unexpected(RecvError::timeout);
        return take();
    }

    std::expected<T, RecvError> recv() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return state_->sender_gone; });
        return take();
    }

private:
    std::expected<T, RecvError> take() {
        if (!state_->value) return std::unexpected(RecvError::closed);
        T value = std::move(*state_->value);
        state_->value.reset();
        return value;
    }

    void release() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

// Counting semaphore whose free permits can be read. A permit is returned when its Permit object
// goes away; the semaphore must outlive its permits.
class Semaphore {
public:
    class Permit {
    public:
        Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }

    private:
        friend class Semaphore;
        explicit Permit(Semaphore* owner) : owner_(owner) {}
        void release() {
            if (owner_) std::exchange(owner_, nullptr)->give_back();
        }
        Semaphore* owner_;
    };

    explicit Semaphore(std::size_t permits) : available_(permits) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    Permit acquire() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return available_ > 0; });
        --available_;
        return Permit(this);
    }

    template <typename Rep, typename Period>
    std::optional<Permit> acquire_timeout(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        if (!freed_.wait_for(lock, timeout, [&] { return available_ > 0; })) return std::nullopt;
        --available_;
        return Permit(this);
    }

    std::size_t available() const {
        std::lock_guard lock(mutex_);
        return available_;
    }

private:
    void give_back() {
        {
            std::lock_guard lock(mutex_);
            ++available_;
        }
        freed_.notify_one();
    }

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t available_;
};

}  // namespace sessalink::platform
