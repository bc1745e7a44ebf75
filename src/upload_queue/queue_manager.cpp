/*
 * Holds the upload queue's state and the thread that works on it. Items come in through the append
 * calls and leave through `next_item`, which puts the session id into the in-flight set until
 * `finish` takes it out. The waiting items and that set share one lock, so checking a session and
 * moving it are a single step. The running flag and its condition variable carry the stop from
 * `stop_processor` to a processor asleep in `sleep_tick`.
 */
#include "upload_queue/queue_manager.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logs/logging.h"
#include "platform/threads.h"
#include "upload_queue/queue_log.h"

namespace sessalink {

// Both members are const and read without a lock, so the clock given here must bear calls from
// several threads at once.
UploadQueue::UploadQueue(UploadTimings timings, Clock clock) : timings_(timings), clock_(std::move(clock)) {}

UploadQueue::~UploadQueue() {
    // The last reference can go on the processor thread itself, which cannot join itself.
    if (processor_.joinable() && processor_.get_id() == std::this_thread::get_id()) {
        {
            std::lock_guard lock(running_mutex_);
            is_running_ = false;
        }
        // Destroying a `std::thread` that is still joinable ends the program, hence the detach.
        // The thread outlives the queue here, so its body must not touch the queue afterwards; the
        // processor loop holds only a weak pointer between rounds.
        processor_.detach();
        return;
    }
    stop_processor();
}

void UploadQueue::set_config(SessalinkConfig config) {
    std::lock_guard lock(config_mutex_);
    config_ = std::move(config);
}

std::optional<SessalinkConfig> UploadQueue::config_snapshot() const {
    std::lock_guard lock(config_mutex_);
    return config_;
}

bool UploadQueue::has_upload_credentials() const {
    std::lock_guard lock(config_mutex_);
    return config_ && config_->apiKey && config_->serverUrl && config_->tenantId;
}

void UploadQueue::set_app_handle(AppHandlePtr handle) {
    std::lock_guard lock(app_handle_mutex_);
    app_handle_ = std::move(handle);
}

void UploadQueue::emit(std::string_view event, std::string_view session_id) const {
    std::lock_guard lock(app_handle_mutex_);
    // Emits with the lock held, so nothing this triggers on the same thread may call `emit` or
    // `set_app_handle`.
    if (app_handle_) app_handle_->emit(event, nlohmann::json(std::string(session_id)));
}

bool UploadQueue::in_flight(const std::optional<std::string>& session_id) const {
    return session_id && in_flight_.contains(*session_id);
}

bool UploadQueue::waiting(const std::string& session_id) const {
    // An item without a session id compares unequal to every string, so it never counts as
    // waiting.
    return std::ranges::any_of(queue_, [&](const UploadQueueItem& item) { return item.session_id == session_id; });
}

std::optional<UploadQueueItem> UploadQueue::next_item() {
    // Read before locking, so the supplied clock function does not run under the queue lock.
    const auto now = clock_();
    std::lock_guard lock(queue_mutex_);
    // Moves the item out before `erase` makes the position invalid, and marks the session before
    // the lock is released, so no other caller can take a second item of it.
    auto take = [&](auto position) {
        UploadQueueItem item = std::move(*position);
        queue_.erase(position);
        if (item.session_id) in_flight_.insert(*item.session_id);
        return item;
    };
    // A retry that is not yet due is passed over and does not hold up the new items behind it.
    auto due = std::ranges::find_if(queue_, [&](const UploadQueueItem& item) {
        return item.next_retry_at && *item.next_retry_at <= now && !in_flight(item.session_id);
    });
    if (due != queue_.end()) return take(due);
    auto fresh = std::ranges::find_if(
        queue_, [&](const UploadQueueItem& item) { return !item.next_retry_at && !in_flight(item.session_id); });
    if (fresh != queue_.end()) return take(fresh);
    return std::nullopt;
}

void UploadQueue::finish(const UploadQueueItem& item) {
    if (!item.session_id) return;
    std::lock_guard lock(queue_mutex_);
    in_flight_.erase(*item.session_id);
}

void UploadQueue::append(UploadQueueItem item) {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(item));
}

std::size_t UploadQueue::append_new_sessions(std::vector<UploadQueueItem> items) {
    std::lock_guard lock(queue_mutex_);
    std::size_t appended = 0;
    for (auto& item : items) {
        // Items appended earlier in this loop already count as waiting, so a session listed twice
        // in one batch goes in once. Items without a session id are always appended.
        if (item.session_id && (waiting(*item.session_id) || in_flight_.contains(*item.session_id))) continue;
        queue_.push_back(std::move(item));
        ++appended;
    }
    return appended;
}

std::size_t UploadQueue::remove_items(std::string_view id) {
    std::lock_guard lock(queue_mutex_);
    return std::erase_if(queue_, [&](const UploadQueueItem& item) { return item.id == id; });
}

std::vector<UploadQueueItem> UploadQueue::waiting_items() const {
    std::lock_guard lock(queue_mutex_);
    return {queue_.begin(), queue_.end()};
}

void UploadQueue::increment_processing() {
    std::lock_guard lock(processing_mutex_);
    ++processing_;
}

void UploadQueue::decrement_processing() {
    std::lock_guard lock(processing_mutex_);
    if (processing_ > 0) --processing_;
}

std::uint64_t UploadQueue::processing() const {
    std::lock_guard lock(processing_mutex_);
    return processing_;
}

// The set answers lookups and the deque keeps the age order; both must hold the same hashes. A
// hash recorded again keeps its old place.
void UploadQueue::record_uploaded_hash(const std::string& hash) {
    std::lock_guard lock(hashes_mutex_);
    if (!hash_set_.insert(hash).second) return;
    hash_order_.push_back(hash);
    if (hash_order_.size() <= kUploadedHashLimit) return;
    // Prunes in bulk, not one by one: the 10001st hash gives 10001 - 100 = 9901 to drop, leaving
    // the newest 100.
    const std::size_t count = hash_order_.size() - kUploadedHashesKept;
    upload_queue_log("INFO",
                     fmt::format("Uploaded hashes cache exceeded limit ({}), pruning {} oldest entries, keeping {}",
                                 kUploadedHashLimit, count, kUploadedHashesKept));
    for (std::size_t i = 0; i < count; ++i) {
        hash_set_.erase(hash_order_.front());
        hash_order_.pop_front();
    }
}

bool UploadQueue::has_uploaded_hash(std::string_view hash) const {
    std::lock_guard lock(hashes_mutex_);
    return hash_set_.contains(std::string(hash));
}

void UploadQueue::clear_uploaded_hashes() {
    std::lock_guard lock(hashes_mutex_);
    hash_set_.clear();
    hash_order_.clear();
}

std::vector<std::string> UploadQueue::uploaded_hashes() const {
    std::lock_guard lock(hashes_mutex_);
    return {hash_order_.begin(), hash_order_.end()};
}

bool UploadQueue::is_processor_running() const {
    std::lock_guard lock(running_mutex_);
    return is_running_;
}

void UploadQueue::launch_processor(std::function<void()> body) {
    std::lock_guard lock(running_mutex_);
    // A thread whose body has returned stays joinable until it is joined, and assigning over a
    // joinable `std::thread` would end the program.
    if (is_running_ || processor_.joinable()) return;
    // Set before the thread starts, or the loop's first look at the flag could end it at once.
    is_running_ = true;
    processor_ = std::thread([body = std::move(body)] {
        platform::name_this_thread("upload-queue");
        body();
    });
}

void UploadQueue::stop_processor() {
    {
        // The lock is released before the join, because the processor needs it to wake up and read
        // the flag. Changing the flag under the lock keeps `sleep_tick` from missing the stop
        // between its check and its wait.
        std::lock_guard lock(running_mutex_);
        is_running_ = false;
    }
    running_changed_.notify_all();
    if (processor_.joinable()) processor_.join();
}

bool UploadQueue::sleep_tick(std::chrono::milliseconds period) {
    std::unique_lock lock(running_mutex_);
    // The predicate ignores spurious wake-ups and returns at once when the stop came before the
    // wait.
    running_changed_.wait_for(lock, period, [&] { return !is_running_; });
    return is_running_;
}

UploadQueuePtr create_upload_queue(UploadTimings timings, UploadQueue::Clock clock) {
    return std::make_shared<UploadQueue>(timings, std::move(clock));
}

void set_queue_config(UploadQueue& queue, SessalinkConfig config) { queue.set_config(std::move(config)); }

void set_queue_app_handle(UploadQueue& queue, AppHandlePtr handle) { queue.set_app_handle(std::move(handle)); }

}  // namespace sessalink
