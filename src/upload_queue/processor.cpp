/*
 * Carries sessions from the database to the server by way of the upload queue. A loop on the
 * queue's thread makes one pass per tick: it polls the database when due, then takes one item for
 * each free permit and posts it to the runtime. There the upload is tried, and the outcome is
 * written to the database or the item goes back for a retry. `next_item` marks a session as in
 * flight and `finish` releases it; `finish` must come after the outcome is recorded, or a poll in
 * between could queue the same session again.
 */
#include "upload_queue/processor.h"

#include <array>

#include <fmt/format.h>

#include "base/runtime.h"
#include "database/upload_state.h"
#include "logs/logging.h"
#include "settings/provider_config.h"
#include "upload_queue/content.h"
#include "upload_queue/queue_log.h"
#include "upload_queue/types.h"
#include "upload_queue/upload/metrics.h"
#include "upload_queue/upload/v2.h"

namespace sessalink {
namespace {

// Counts the first attempt too, so an item gets at most two retries.
constexpr std::uint32_t kMaxAttempts = 3;

// The stamp is the row's state as polled. It lets later steps tell whether the row has changed
// since.
UploadQueueItem polled_item(const database::UploadCandidate& row, platform::UtcTime now) {
    UploadQueueItem item = item_for_row(row, now);
    item.sync_stamp = row.stamp;
    return item;
}

// Takes the cheapest source first: the stored hash, then the text in memory, then the file. The
// result is not written back to the item, so only items queued with a hash reach
// `record_uploaded_hash`.
Result<std::string> item_file_hash(const UploadQueueItem& item) {
    if (item.file_hash) return *item.file_hash;
    if (item.content) return hash_content(*item.content);
    return hash_file(item.file_path);
}

// The provider's settings are loaded on each attempt, so a retry can follow a changed sync mode.
// The error texts matter, because `record_failure` decides by them: "No configuration available"
// matches no client error and is therefore retried.
Status attempt_upload(const UploadQueueItem& item, const std::optional<SessalinkConfig>& config,
                      const UploadTimings& timings) {
    if (!config) return fail("No configuration available");
    auto provider = load_provider_config(item.provider);
    if (!provider) return fail("Failed to load provider config: " + provider.error());
    const std::string& mode = provider->syncMode;
    if (mode == "Metrics Only") return upload::upload_session_metadata(*config, item, timings);
    if (mode == "Transcript and Metrics") {
        if (!item.session_id) return fail("Session ID required for upload");
        auto hash = item_file_hash(item);
        if (!hash) return std::unexpected(hash.error());
        return upload::upload_session_v2(*config, item, *item.session_id, *hash, timings);
    }
    return fail(
        fmt::format("Sync mode is '{}', skipping upload (expected 'Metrics Only' or 'Transcript and Metrics')", mode));
}

// Items without a stamp (historical ones) take the row's look before anything is read; none when
// the session has no row. A failed read is an error of its own, so the item is tried again.
Result<std::optional<database::SyncStamp>> stamp_before_upload(const UploadQueueItem& item) {
    // Without a session id there is no row to ask about; the empty stamp does no harm, as
    // `mark_synced` returns early for the same missing id.
    if (item.sync_stamp || !item.session_id) return item.sync_stamp;
    return database::get_sync_stamp(*item.session_id);
}

// A polled item can outlive its row's state: the row may have been synced, or changed and polled
// again, since. Such an item is dropped; the next poll sends what the row holds now.
bool still_awaiting_upload(const UploadQueueItem& item) {
    if (!item.sync_stamp || !item.session_id) return true;
    auto awaiting = database::is_awaiting_upload(*item.session_id, *item.sync_stamp);
    // A failed query counts as still awaiting, so a database error does not drop the item.
    return !awaiting || *awaiting;
}

// Runs after the upload has succeeded, so a problem here is only logged and the item is not put
// back.
void mark_synced(const UploadQueueItem& item, const std::optional<database::SyncStamp>& stamp, UploadQueue& queue) {
    if (!item.session_id) return;
    const std::string& session_id = *item.session_id;
    if (!stamp) {
        upload_queue_log("ERROR", fmt::format("Failed to mark session {} as synced: {}", session_id,
                                              "session not found in database"));
        return;
    }
    auto marked = database::mark_session_synced(session_id, std::nullopt, *stamp);
    if (!marked) {
        upload_queue_log("ERROR", fmt::format("Failed to mark session {} as synced: {}", session_id, marked.error()));
        return;
    }
    // A row that changed during the upload stays unsynced, so the next poll sends the new state.
    if (*marked) queue.emit("session-synced", session_id);
}

// The event goes out only once the reason is stored, so a listener is not told of a failure that
// the row does not show.
void mark_session_sync_failed(const UploadQueueItem& item, const std::string& error, UploadQueue& queue) {
    if (!item.session_id) return;
    if (auto marked = database::set_sync_failed_reason(*item.session_id, error); !marked) {
        upload_queue_log("ERROR",
                         fmt::format("Failed to mark session {} as sync failed: {}", *item.session_id, marked.error()));
        return;
    }
    queue.emit("session-sync-failed", *item.session_id);
}

// Ends in one of three ways: a client error is final at once, the third failure is final too, and
// any other failure puts the item back with a due time.
void record_failure(UploadQueueItem& item, const std::string& error, UploadQueue& queue) {
    item.last_error = error;
    if (!is_retryable_error(error)) {
        mark_session_sync_failed(item, error, queue);
        upload_queue_log("ERROR", fmt::format("✗ Upload failed (invalid input, will not retry): {} - Error: {}",
                                              item.file_name, error));
        return;
    }
    const std::uint32_t attempts = ++item.retry_count;
    if (attempts >= kMaxAttempts) {
        mark_session_sync_failed(item, error, queue);
        upload_queue_log("ERROR",
                         fmt::format("✗ Upload failed permanently: {} (after {} attempts)", item.file_name, attempts));
        return;
    }
    // Doubles with each failure: `retry_count` 1 gives 2 units and 2 gives 4, which is 2 s and 4 s
    // at the default unit. A count of 3 has already returned above.
    const std::uint64_t delay = std::uint64_t{1} << attempts;
    item.next_retry_at = queue.now() + queue.timings().retry_unit * delay;
    const std::string file_name = item.file_name;
    // Appends a copy, because the caller still needs its item for `finish`. Until that call the
    // session is in flight, so `next_item` passes over the copy even when it is due.
    queue.append(item);
    upload_queue_log("WARN", fmt::format("⚠ Upload failed, retrying {} in {}s: {}", file_name, delay, error));
}

}  // namespace

// Looks for fixed, case-sensitive pieces anywhere in the message, so wording decides: a text with
// "status 404" is final, one with "status 503" and none of the other pieces is retried. Rewording
// an error message can change its class.
bool is_retryable_error(std::string_view error) {
    static constexpr std::array<std::string_view, 10> client_errors = {
        "status 400", "Bad Request", "status 401", "Unauthorized",      "status 403",
        "Forbidden",  "status 404",  "Not Found",  "validation failed", "invalid input"};
    for (auto text : client_errors)
        if (error.find(text) != std::string_view::npos) return false;
    return true;
}

void poll_ready_sessions(UploadQueue& queue) {
    auto rows = database::get_sessions_ready_for_upload();
    if (!rows) {
        upload_queue_log("ERROR",
                         fmt::format("Database polling failed: Failed to get unsynced sessions: {}", rows.error()));
        return;
    }
    if (rows->empty()) return;
    upload_queue_log("INFO", fmt::format("📊 Found {} unsynced sessions in database", rows->size()));
    const auto now = queue.now();
    std::vector<UploadQueueItem> items;
    items.reserve(rows->size());
    for (const auto& row : *rows) items.push_back(polled_item(row, now));
    // A session can come back in every poll until its row is marked, so those already waiting or
    // in flight are left out here.
    queue.append_new_sessions(std::move(items));
}

void process_upload_item(UploadQueueItem item, platform::Semaphore::Permit permit, const UploadQueuePtr& queue) {
    // Needed although polls leave out sessions in flight: a poll may read its rows before an
    // upload is marked and append them after `finish`.
    if (!still_awaiting_upload(item)) {
        upload_queue_log("DEBUG", fmt::format("Skipping {}: synced or changed since it was queued", item.file_name));
        queue->finish(item);
        return;
    }
    {
        // Ties the permit to this block: `held` is destroyed at the closing brace, after the
        // counter has gone down, on success and failure alike.
        const auto held = std::move(permit);
        queue->increment_processing();
        // A copy, so settings changed during the upload take effect with the next attempt and not
        // halfway through this one.
        const auto config = queue->config_snapshot();
        upload_queue_log("INFO",
                         fmt::format("📤 Uploading {} to server (attempt {})", item.file_name, item.retry_count + 1));
        // Must be read before the upload. A stamp read afterwards would include changes made
        // meanwhile and mark them as synced without their being sent.
        const auto stamp = stamp_before_upload(item);
        if (!stamp) {
            record_failure(item, stamp.error(), *queue);
        } else if (auto uploaded = attempt_upload(item, config, queue->timings())) {
            // Lets `create_historical_upload_item` skip the same transcript if a later scan finds
            // it again.
            if (item.file_hash) queue->record_uploaded_hash(*item.file_hash);
            mark_synced(item, *stamp, *queue);
            upload_queue_log("INFO",
                             fmt::format("✓ Upload successful: {} (size: {} bytes)", item.file_name, item.file_size));
        } else {
            record_failure(item, uploaded.error(), *queue);
        }
        queue->decrement_processing();
    }
    queue->finish(item);
}

platform::UtcTime run_processor_pass(const UploadQueuePtr& queue, platform::UtcTime last_poll) {
    // `last_poll` is returned unchanged, so once credentials arrive and the period has already
    // passed, the next pass polls at once.
    if (!queue->has_upload_credentials()) return last_poll;
    const auto now = queue->now();
    if (now - last_poll >= queue->timings().poll_period) {
        // Moved on before the poll, so a poll that fails waits a full period instead of repeating
        // at every tick.
        last_poll = now;
        poll_ready_sessions(*queue);
    }
    // The permit is taken here and handed to the task, so no task ever waits for one.
    while (auto permit = queue->semaphore().acquire_timeout(std::chrono::milliseconds(0))) {
        // Taken only with a permit in hand, since taking an item removes it from the queue and
        // marks its session in flight. With nothing to take, the unused permit goes as it leaves
        // scope.
        auto item = queue->next_item();
        if (!item) break;
        // The task's own reference keeps the queue alive until the item is finished. `mutable` is
        // needed to move the item and the permit out of the captures.
        runtime().post([item = std::move(*item), permit = std::move(*permit), queue]() mutable {
            process_upload_item(std::move(item), std::move(permit), queue);
        });
    }
    return last_poll;
}

Status start_upload_queue(const UploadQueuePtr& queue) {
    // The first poll comes one poll period after the start.
    queue->launch_processor([weak = std::weak_ptr<UploadQueue>(queue), last_poll = queue->now()]() mutable {
        upload_queue_log("INFO", "📤 Upload processor started");
        for (;;) {
            // The thread holds a strong reference for one round only. If that was the last one,
            // the queue is destroyed here at the end of the round, and the next `lock` gives null
            // and ends the thread.
            const auto shared = weak.lock();
            if (!shared) return;
            if (!shared->is_processor_running()) break;
            last_poll = run_processor_pass(shared, last_poll);
            if (!shared->sleep_tick(shared->timings().tick)) break;
        }
        upload_queue_log("INFO", "📤 Upload processor stopped");
    });
    return {};
}

}  // namespace sessalink
