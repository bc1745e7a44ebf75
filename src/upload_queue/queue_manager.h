#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/app_handle.h"
#include "platform/channel.h"
#include "platform/result.h"
#include "platform/time_format.h"
#include "settings/sessalink_config.h"
#include "upload_queue/types.h"

namespace sessalink {

// The periods of the upload pipeline; tests shorten them.
struct UploadTimings {
    std::chrono::milliseconds tick = std::chrono::milliseconds(500);
    // The database is polled once at least this long has passed since the last poll.
    std::chrono::milliseconds poll_period = std::chrono::seconds(10);
    // The n-th retryable failure of an item waits 2^n of these.
    std::chrono::milliseconds retry_unit = std::chrono::seconds(1);
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds check_timeout = std::chrono::seconds(60);
    std::chrono::milliseconds upload_timeout = std::chrono::minutes(10);
};

inline constexpr std::size_t kUploadPermits = 3;
inline constexpr std::size_t kUploadedHashLimit = 10000;
inline constexpr std::size_t kUploadedHashesKept = 100;

// The in-memory upload queue of the process. Every member has its own lock and no operation holds
// two of them; none is held across an upload or a wait. A session is never handed out while an
// upload of it is in flight.
class UploadQueue : public std::enable_shared_from_this<UploadQueue> {
public:
    using Clock = std::function<platform::UtcTime()>;

    explicit UploadQueue(UploadTimings timings = {}, Clock clock = platform::now_utc);
    ~UploadQueue();  // stops and joins the processor thread
    UploadQueue(const UploadQueue&) = delete;
    UploadQueue& operator=(const UploadQueue&) = delete;

    const UploadTimings& timings() const { return timings_; }
    platform::UtcTime now() const { return clock_(); }

    void set_config(SessalinkConfig config);
    std::optional<SessalinkConfig> config_snapshot() const;
    // apiKey, serverUrl and tenantId present (an empty text counts as present).
    bool has_upload_credentials() const;

    void set_app_handle(AppHandlePtr handle);
    // Sends the session id as a JSON string; nothing without a handle, a failed emission ignored.
    void emit(std::string_view event, std::string_view session_id) const;

    // The due retry nearest the front, else the first new item, skipping sessions in flight; the
    // session of the item returned counts as in flight until `finish`.
    std::optional<UploadQueueItem> next_item();
    void finish(const UploadQueueItem& item);
    void append(UploadQueueItem item);
    // Appends the items whose session is neither waiting nor in flight; gives how many it appended.
    std::size_t append_new_sessions(std::vector<UploadQueueItem> items);
    // Drops the waiting items with this id; gives how many.
    std::size_t remove_items(std::string_view id);
    std::vector<UploadQueueItem> waiting_items() const;

    void increment_processing();
    void decrement_processing();  // stops at 0
    std::uint64_t processing() const;

    void record_uploaded_hash(const std::string& hash);
    bool has_uploaded_hash(std::string_view hash) const;
    void clear_uploaded_hashes();
    std::vector<std::string> uploaded_hashes() const;  // oldest first

    platform::Semaphore& semaphore() { return semaphore_; }

    bool is_processor_running() const;
    // Sets the running flag and runs `body` on the queue's own thread; once per queue.
    void launch_processor(std::function<void()> body);
    // Clears the running flag and joins the processor thread.
    void stop_processor();
    // Waits up to `period` or until stopped; gives whether the processor is still to run.
    bool sleep_tick(std::chrono::milliseconds period);

private:
    bool in_flight(const std::optional<std::string>& session_id) const;  // queue lock held
    bool waiting(const std::string& session_id) const;                   // queue lock held

    const UploadTimings timings_;
    const Clock clock_;

    mutable std::mutex queue_mutex_;
    std::deque<UploadQueueItem> queue_;
    std::set<std::string, std::less<>> in_flight_;

    mutable std::mutex processing_mutex_;
    std::uint64_t processing_ = 0;

    mutable std::mutex hashes_mutex_;
    std::deque<std::string> hash_order_;
    std::unordered_set<std::string> hash_set_;

    mutable std::mutex config_mutex_;
    std::optional<SessalinkConfig> config_;

    mutable std::mutex app_handle_mutex_;
    AppHandlePtr app_handle_;

    platform::Semaphore semaphore_{kUploadPermits};

    mutable std::mutex running_mutex_;
    std::condition_variable running_changed_;
    bool is_running_ = false;
    std::thread processor_;
};

using UploadQueuePtr = std::shared_ptr<UploadQueue>;

UploadQueuePtr create_upload_queue(UploadTimings timings = {}, UploadQueue::Clock clock = platform::now_utc);
void set_queue_config(UploadQueue& queue, SessalinkConfig config);
void set_queue_app_handle(UploadQueue& queue, AppHandlePtr handle);

}  // namespace sessalink
