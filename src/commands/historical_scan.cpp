/*
 * Imports a provider's existing sessions into the database and tells the page and the provider's
 * log how far it has come. Control runs in one line: load the settings, scan the home directory,
 * read the facts of the transcripts, then save in batches of one transaction each. ScanReport
 * carries the messages, and its failed method also closes the scan's entry in sync_progress. Once
 * scan_started has run, an ordinary return must therefore go through failed or scan_finished. The
 * scan counts as complete when the sessions saved equal those found.
 */
#include "commands/historical_scan.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "commands/command_replies.h"
#include "commands/sync_progress.h"
#include "database/sessions.h"
#include "database/write_batch.h"
#include "logs/logging.h"
#include "platform/memory.h"
#include "providers/common/skipped_files.h"
#include "settings/provider_config.h"
#include "watchers/provider_dispatch.h"

namespace sessalink::commands {
namespace {

// Saves share a transaction a hundred at a time: one commit each would cost more than the saves,
// and a hundred run in tens of milliseconds, which other callers wait for.
constexpr std::size_t kSavesPerCommit = 100;

class ScanReport {
public:
    // Keeps a reference and a view, not copies, so the handle and the provider id must outlive the
    // report.
    ScanReport(const AppHandlePtr& app, std::string_view provider) : app_(app), provider_(provider) {}

    void progress(std::string_view phase, std::size_t current, std::size_t total, std::string message) const {
        if (app_) app_->emit("rescan-progress", payload(phase, current, total, std::move(message)));
    }

    // `skipped` is the line that says which files were left out, when any were.
    void complete(std::size_t total, std::string message, std::string skipped) const {
        // Without a handle there is no page to tell, so the event is not even built; the log lines
        // are written all the same.
        if (!app_) return;
        auto event = payload("complete", total, total, std::move(message));
        if (!skipped.empty()) event["skipped"] = std::move(skipped);
        app_->emit("rescan-progress", event);
    }

    void log(std::string_view level, const std::string& message) const {
        write_provider_log_or_print(provider_, level, message);
    }

    // Clears the scan's mark in the progress record, so a failed scan never looks busy.
    std::unexpected<std::string> failed(std::string error) const {
        // The error is recorded before it is moved into the returned value; the other way round,
        // the progress record would get an emptied string.
        sync_progress::scan_failed(provider_, error);
        return std::unexpected(std::move(error));
    }

private:
    nlohmann::ordered_json payload(std::string_view phase, std::size_t current, std::size_t total,
                                   std::string message) const {
        return {{"provider", provider_},
                {"phase", phase},
                {"current", current},
                {"total", total},
                {"message", std::move(message)}};
    }

    const AppHandlePtr& app_;
    std::string_view provider_;
};

// The saves' file reads run on every core ahead of the saves, which then only write, in order.
std::vector<database::SessionFacts> read_facts(const std::vector<SessionInfo>& sessions) {
    // Filled in the order of the sessions, because the save loop pairs facts[i - 1] with session i
    // - 1.
    std::vector<std::filesystem::path> transcripts;
    transcripts.reserve(sessions.size());
    for (const SessionInfo& session : sessions) transcripts.emplace_back(session.file_path);
    return database::read_session_facts(transcripts);
}

}  // namespace

Result<std::vector<SessionInfo>> run_historical_scan(const AppHandlePtr& app, std::string_view provider_id,
                                                     const std::stop_token& stop) {
    const ScanReport report(app, provider_id);
    report.log("INFO", fmt::format("🔍 Starting historical session scan for {}", provider_id));
    report.progress("starting", 0, 0, "Starting scan...");
    // From here the provider is marked as scanning, so an early return has to go through
    // report.failed, which clears the mark.
    sync_progress::scan_started(provider_id);

    auto config = load_provider_config(provider_id);
    if (!config) return report.failed(fmt::format("Failed to load provider config: {}", config.error()));
    if (!config->enabled) {
        const std::string error = fmt::format("Provider '{}' is not enabled", provider_id);
        report.log("WARN", fmt::format("⚠ {}", error));
        return report.failed(error);
    }

    report.log("INFO", fmt::format("📂 Scanning directory: {}", config->homeDirectory));
    report.progress("scanning", 0, 0, fmt::format("Scanning directory: {}", config->homeDirectory));

    // No value means no filter. A list, even an empty one, is handed to the scan as a selection,
    // so "ALL" must leave this unset.
    std::optional<std::vector<std::string>> selection;
    if (config->projectSelection == "ALL") {
        report.log("INFO", "📋 Using ALL project selection - scanning all projects");
    } else {
        report.log("INFO", fmt::format("📋 Filtering to {} selected projects: {}", config->selectedProjects.size(),
                                       fmt::join(config->selectedProjects, ", ")));
        selection = config->selectedProjects;
    }

    // Must exist before the scan begins: it is not passed to the scan, yet its counts are read
    // afterwards, so moving it below the call would lose the files skipped there.
    const SkippedFileTally skipped;
    auto sessions = scan_provider_sessions(provider_id, config->homeDirectory, selection);
    if (!sessions) {
        report.log("WARN", fmt::format("✗ Failed to scan sessions: {}", sessions.error()));
        return report.failed(std::move(sessions.error()));
    }

    const std::size_t total = sessions->size();
    report.log("INFO", fmt::format("✓ Scan complete: found {} sessions", total));
    report.progress("processing", 0, total, fmt::format("Found {} sessions, inserting into database...", total));

    // Read before a transaction is open, so that file access does not lengthen the time a batch
    // holds the database.
    const std::vector<database::SessionFacts> facts = read_facts(*sessions);
    std::size_t saved = 0;
    // Sessions whose copy could not be written were found but not saved, as a failed save is.
    const std::size_t found = total + skipped.unsaved();
    std::string first_failure = skipped.first_unsaved_error();
    // Keeps the first error and drops later ones; a copy failure from the scan itself comes before
    // a failed save.
    auto failed_save = [&](std::string error) {
        if (first_failure.empty()) first_failure = std::move(error);
    };
    // For 250 sessions the batches start at 0, 100 and 200, and the last holds 50. With no
    // sessions the loop does not run, 0 of 0 are saved, and the scan completes.
    for (std::size_t first = 0; first < total && !stop.stop_requested(); first += kSavesPerCommit) {
        const std::size_t last = std::min(total, first + kSavesPerCommit);
        // The batch's log lines go to their files together, once it is committed or rolled back.
        const HeldLogLines held_lines;
        // Declared after held_lines and so destroyed before it: a batch left uncommitted ends
        // first, and the held lines are released after that.
        database::WriteBatch batch;
        // Counted apart from saved, because these sessions count as stored only once the commit
        // succeeds.
        std::size_t saved_in_batch = 0;
        // Here i counts from one, to suit the messages: the batch starting at 100 runs i from 101
        // to 200 and reads sessions 100 to 199.
        for (std::size_t i = first + 1; i <= last && !stop.stop_requested(); ++i) {
            const SessionInfo& session = (*sessions)[i - 1];
            // Reports one session in ten, and the last one: with 25 sessions, numbers 1, 11, 21
            // and 25.
            if ((i - 1) % 10 == 0 || i == total) {
                report.progress("processing", i, total, fmt::format("Processing session {} of {}...", i, total));
            }
            auto stored = database::save_session(provider_id, session.project_name, session.session_id, session.file_path,
                                                 static_cast<std::int64_t>(session.file_size), true, facts[i - 1]);
            if (stored) {
                ++saved_in_batch;
            } else {
                report.log("WARN", fmt::format("⚠ Failed to insert session {}: {}", session.session_id, stored.error()));
                // One failed save does not end the batch; the sessions around it are still saved,
                // and the shortfall shows up in the final count.
                failed_save(std::move(stored.error()));
            }
        }
        // Reached after a stop as well, since a stop merely ends the inner loop; the sessions
        // already saved in this batch are committed and kept.
        if (auto committed = batch.commit(); committed) {
            saved += saved_in_batch;
        } else {
            report.log("WARN",
                       fmt::format("⚠ Failed to commit {} saved sessions: {}", saved_in_batch, committed.error()));
            failed_save(std::move(committed.error()));
        }
    }

    // Tested before the counts are compared, so a stopped scan reports the stop and not a
    // shortfall. A stop that arrives after the last save still gives this answer.
    if (stop.stop_requested()) {
        report.log("INFO", fmt::format("Scan stopped: {} sessions inserted into database", saved));
        return report.failed(std::string(application_stopping_text));
    }
    report.log("INFO", fmt::format("✓ Inserted {} sessions into database", saved));
    // A scan whose sessions did not all reach the database must not read as a complete one.
    if (saved < found)
        return report.failed(fmt::format("Saved {} of {} sessions to the database: {}", saved, found, first_failure));
    report.complete(total, fmt::format("Scan complete! Found and inserted {} sessions.", saved),
                    skipped_files_line(skipped.groups()));
    // Needs the sessions intact, so it runs before they are returned.
    sync_progress::scan_finished(provider_id, *sessions);
    platform::release_free_memory();
    return sessions;
}

Result<CommandValue> scan_historical_sessions(const CommandCall& call) {
    auto sessions = run_historical_scan(call.app, call.args.text("providerId"));
    if (!sessions) return std::unexpected(std::move(sessions.error()));
    return record_reply(serialize_scan_result(*sessions));
}

}  // namespace sessalink::commands
