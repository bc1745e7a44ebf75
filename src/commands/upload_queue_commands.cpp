/*
 * Answers the page's upload queue commands and runs the historical sync. Listing, retrying and
 * clearing work on the database, while the in-memory queue supplies its processing count and takes
 * new items. sync_historical_sessions queues the sessions left in the progress record by the last
 * scan and then notes the queue size; get_session_sync_progress later compares that size with the
 * current counts to work out how far the upload has come.
 */
#include "commands/upload_queue_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/command_replies.h"
#include "commands/sync_progress.h"
#include "database/upload_state.h"
#include "logs/logging.h"
#include "settings/provider_config.h"
#include "settings/sessalink_config.h"
#include "upload_queue/historical.h"
#include "upload_queue/types.h"

namespace sessalink::commands {
namespace {


// The pointer is borrowed: the queue stays owned by call.state. Some callers return the error,
// while others treat a missing queue as nothing to do.
Result<UploadQueue*> queue_of(const CommandCall& call) {
    if (!call.state || !call.state->upload_queue) return fail("The upload queue is not ready");
    return call.state->upload_queue.get();
}

Result<CommandValue> null_or_error(Status status) {
    if (!status) return std::unexpected(status.error());
    return nullptr;
}

UploadQueueItem listed_item(const database::UploadListItem& row) {
    // A queue time that cannot be converted becomes the default UtcTime, so one odd row does not
    // cost the page its whole listing.
    UploadQueueItem item = item_for_row(row, platform::from_epoch_millis(row.queued_at_ms).value_or(platform::UtcTime{}));
    item.retry_count = row.retry_count;
    item.last_error = row.last_error;
    return item;
}

std::vector<UploadQueueItem> listed_items(const std::vector<database::UploadListItem>& rows) {
    std::vector<UploadQueueItem> items;
    items.reserve(rows.size());
    for (const auto& row : rows) items.push_back(listed_item(row));
    return items;
}

class ProviderLog {
public:
    explicit ProviderLog(std::string_view provider) : provider_(provider) {}
    void operator()(std::string_view level, const std::string& message) const {
        write_provider_log_or_print(provider_, level, message);
    }

private:
    // A view, not a copy, so the provider's string must outlive the log. sync_historical_sessions
    // holds it in a local declared before the log.
    std::string_view provider_;
};

// Queues every session of the last scan; a skipped session counts as queued.
void queue_found_sessions(std::string_view provider, const std::vector<SessionInfo>& sessions, UploadQueue& queue,
                          const ProviderLog& log) {
    const std::size_t total = sessions.size();
    log("INFO", fmt::format("📋 Queueing {} sessions for upload", total));
    std::size_t queued = 0, errors = 0;
    for (std::size_t i = 0; i < total; ++i) {
        const SessionInfo& session = sessions[i];
        sync_progress::set_current_project(provider, session.project_name);
        log("INFO", fmt::format("  [{}/{}] Queueing session {} (project: {}, cwd: {})", i + 1, total,
                                session.session_id, session.project_name, session.cwd.value_or("(none)")));
        // A failure is recorded and the loop goes on, so one bad session does not hold back the
        // rest. With 5 sessions and 1 failure the closing line reads "Queued 4/5 sessions (1
        // errors)".
        if (auto created = create_historical_upload_item(queue, session)) {
            ++queued;
        } else {
            std::string failure = fmt::format("Failed to queue {}: {}", session.file_name, created.error());
            // Logged before add_error, which is given the text by move.
            log("ERROR", "✗ " + failure);
            sync_progress::add_error(provider, std::move(failure));
            ++errors;
        }
    }
    log("INFO", fmt::format("✓ Queued {}/{} sessions ({} errors)", queued, total, errors));
}

}  // namespace

Result<CommandValue> get_upload_queue_status(const CommandCall& call) {
    auto queue = queue_of(call);
    if (!queue) return std::unexpected(queue.error());
    const auto counts = database::get_upload_status((*queue)->processing());
    return record_reply(serialize_upload_queue_status({counts.pending, counts.processing, counts.failed, {}}));
}

Result<CommandValue> get_upload_queue_items(const CommandCall&) {
    // Needs no queue object, so the lists can be read before the queue is ready.
    auto listing = database::list_upload_queue_items();
    return record_reply(serialize_upload_queue_items({listed_items(listing.pending), listed_items(listing.failed)}));
}

Result<CommandValue> retry_failed_uploads(const CommandCall&) {
    return null_or_error(database::retry_all_failed_sessions());
}

Result<CommandValue> clear_failed_uploads(const CommandCall&) {
    return null_or_error(database::clear_failed_sessions());
}

Result<CommandValue> retry_single_upload(const CommandCall& call) {
    return null_or_error(database::retry_failed_session(call.args.text("itemId")));
}

Result<CommandValue> remove_queue_item(const CommandCall& call) {
    const std::string id = call.args.text("itemId");
    // The database goes first: if the removal fails there, the waiting items stay untouched. A
    // missing queue is no error, as there is then nothing waiting to remove.
    if (auto removed = database::remove_session(id); !removed) return std::unexpected(removed.error());
    // A waiting item of the removed session would only fail at its upload.
    if (auto queue = queue_of(call)) (*queue)->remove_items(id);
    return nullptr;
}

Result<CommandValue> reset_session_sync_progress(const CommandCall& call) {
    sync_progress::reset(call.args.text("providerId"));
    if (auto queue = queue_of(call)) (*queue)->clear_uploaded_hashes();
    return nullptr;
}

Result<CommandValue> get_session_sync_progress(const CommandCall& call) {
    // Works on a copy, so the figures derived below go into the reply and are not stored; the next
    // call works them out afresh.
    SyncProgress progress = sync_progress::get(call.args.text("providerId"));
    if (progress.initial_queue_size && progress.is_uploading) {
        auto queue = queue_of(call);
        const auto counts = database::get_upload_status(queue ? (*queue)->processing() : 0);
        const std::uint64_t outstanding = counts.pending + counts.processing;
        const std::uint64_t initial = *progress.initial_queue_size;
        // With an initial size of 10, 3 pending and 1 processing, 6 are synced. More may be
        // outstanding than at the start, as the initial size counts pending items alone: 8 pending
        // and 2 processing give 8 against 10, and the test yields 0 where the unsigned subtraction
        // would wrap.
        progress.synced_sessions = initial > outstanding ? initial - outstanding : 0;
        if (outstanding == 0 && initial != 0) {
            progress.is_complete = true;
            progress.is_uploading = false;
        }
    }
    return record_reply(serialize_sync_progress(progress));
}

Result<CommandValue> sync_historical_sessions(const CommandCall& call) {
    const std::string provider = call.args.text("providerId");
    const ProviderLog log(provider);
    log("INFO", fmt::format("📤 Starting historical session sync for {}", provider));
    auto queue = queue_of(call);
    // The queue and settings checks come before sync_started, so a refused sync leaves the
    // progress record as it was.
    if (!queue) return std::unexpected(queue.error());

    auto settings = load_provider_config(provider);
    if (!settings) return fail("Failed to load provider config: " + settings.error());
    if (settings->syncMode != "Transcript and Metrics") {
        std::string refusal = fmt::format(
            "Sync mode is set to '{}'. Please change it to 'Transcript and Metrics' in provider settings to enable "
            "synchronization.",
            settings->syncMode);
        log("WARN", "⚠ " + refusal);
        return fail(refusal);
    }
    // A missing account is a warning, not a refusal: the sessions are still queued, with whatever
    // configuration the queue already has.
    if (auto account = load_config()) {
        (*queue)->set_config(std::move(*account));
        log("INFO", "✓ Upload queue configured");
    } else {
        log("WARN", "⚠ Failed to load config for upload queue");
    }

    sync_progress::sync_started(provider);
    // The loop runs over its own copy of the list, so a scan started meanwhile cannot change it
    // midway.
    const std::vector<SessionInfo> sessions = sync_progress::get(provider).sessions_found;
    if (sessions.empty()) {
        const std::string nothing = "No sessions found to sync. Run scan first.";
        log("WARN", "⚠ " + nothing);
        // The sync ends here: the page must not keep showing it as running.
        sync_progress::sync_failed(provider, nothing);
        return fail(nothing);
    }
    queue_found_sessions(provider, sessions, **queue, log);

    // Counted after queueing, so the baseline includes the items just added. upload_started also
    // clears the syncing flag set by sync_started.
    const auto counts = database::get_upload_status((*queue)->processing());
    sync_progress::upload_started(provider, counts.pending);
    log("INFO", fmt::format("📊 Upload queue status: {} pending, {} processing", counts.pending, counts.processing));
    return nullptr;
}

}  // namespace sessalink::commands
