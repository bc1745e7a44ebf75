/*
 * Lists stored projects and imports their sessions. Both entry points start from the project list;
 * get_opencode_projects then dates each project by its latest activity, while
 * scan_opencode_sessions flattens the chosen projects' session ids into one vector and stages a
 * canonical copy of each in parallel. Workers address a session by its index in that vector and
 * keep their own reader or buffers. A storage folder that is not found gives an empty result, a
 * project list that cannot be read fails the call, and trouble with a single session does not stop
 * the others.
 */
#include "providers/opencode/scanner.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/every_core.h"
#include "base/provider_ids.h"
#include "logs/logging.h"
#include "platform/folder_listing.h"
#include "platform/time_format.h"
#include "providers/common/parallel_scan.h"
#include "providers/common/provider_lists.h"
#include "providers/common/tracked_files.h"
#include "providers/opencode/aggregation.h"
#include "providers/opencode/session_copy.h"
#include "providers/opencode/storage.h"

namespace sessalink::providers::opencode {
namespace fs = std::filesystem;
using platform::UtcTime;

namespace {


// The first of updated, initialized, created that is present; later ones are not tried when it
// lies outside the representable span.
std::optional<UtcTime> project_time(const OpenCodeTime& time) {
    // Tests presence, not value: a stored 0 for updated is used as the epoch and does not fall
    // through to initialized.
    const auto millis = time.updated ? time.updated : time.initialized ? time.initialized : time.created;
    return millis ? platform::from_epoch_millis(*millis) : std::nullopt;
}

// An absent time never replaces a present one, so the order in which the sessions finish does not
// affect the result.
void keep_later(std::optional<UtcTime>& latest, const std::optional<UtcTime>& time) {
    if (time && (!latest || *latest < *time)) latest = time;
}

// Every session is read whole to find its end, so the sessions are read on every core.
std::optional<UtcTime> last_activity(const fs::path& storage, const OpenCodeProject& project) {
    std::optional<UtcTime> latest = project_time(project.time);
    auto sessions = list_opencode_sessions(storage, project.id);
    // Without a session list the project's own time still stands, so the project is not lost.
    if (!sessions) return latest;
    std::mutex mutex;
    for_each_index_on_every_core(sessions->size(), [&] {
        // Each call of the outer lambda makes a worker with a fresh reader, because a reader's
        // buffer and parser cannot serve two threads at once. The shared_ptr lets the closure be
        // copied, which a reader held directly might not allow.
        return [&, reader = std::make_shared<OpenCodeRecordReader>()](std::size_t index) {
            auto end = opencode_session_end_time(storage, (*sessions)[index], *reader);
            // A session whose end cannot be read is left out of the maximum.
            if (!end) return;
            // `latest` is shared by the workers. The lock is taken after the slow read, so threads
            // wait only for the comparison.
            std::lock_guard lock(mutex);
            keep_later(latest, *end);
        };
    });
    return latest;
}

// Prefixes the message with the step that failed; scan_opencode_sessions uses it both for direct
// failures and for copies that fail later.
std::string inner_error(OpenCodeSessionCopyError error) {
    using Step = OpenCodeSessionCopyError::Step;
    switch (error.step) {
        case Step::aggregate: return fmt::format("Failed to parse session with OpenCode parser: {}", error.error);
        case Step::convert: return fmt::format("Failed to convert OpenCode JSONL to canonical: {}", error.error);
        case Step::cache_path: return fmt::format("Failed to get canonical path: {}", error.error);
        // write leaves the switch for the return below, so that every path returns a text.
        case Step::write: break;
    }
    return fmt::format("Failed to write cached JSONL: {}", error.error);
}

// Path, name and size describe the canonical copy, not the stored records: session "abc" is named
// "abc.jsonl" and file_size is the byte length of the copy's text.
SessionInfo session_info(const std::string& session_id, OpenCodeSessionCopy copy) {
    SessionInfo info;
    info.provider = std::string(provider_id::opencode);
    info.project_name = std::move(copy.session.project_name);
    info.session_id = session_id;
    info.file_path = std::move(copy.path);
    info.file_name = session_id + ".jsonl";
    info.session_start_time = copy.session.start_time;
    info.session_end_time = copy.session.end_time;
    info.duration_ms = copy.session.duration_ms;
    info.file_size = copy.bytes;
    info.cwd = std::move(copy.session.cwd);
    return info;
}

}  // namespace

Result<std::vector<ProjectInfo>> get_opencode_projects(std::string_view home_directory) {
    const auto storage = find_opencode_storage_dir(home_directory);
    if (!storage) return std::vector<ProjectInfo>{};
    auto projects = list_opencode_projects(*storage);
    if (!projects) return fail(fmt::format("Failed to get OpenCode projects: {}", projects.error()));

    // Pairs each project with its time as a value, so sorting need not parse the formatted text.
    std::vector<std::pair<UtcTime, ProjectInfo>> found;
    for (const OpenCodeProject& project : *projects) {
        // Checked before last_activity, which reads all the project's sessions and would be wasted
        // on a worktree that is gone.
        if (!path_exists(project.worktree)) continue;
        auto name = opencode_worktree_name(project.worktree);
        if (!name) continue;
        // Without any stored time the worktree's own modification time dates it, else the epoch.
        auto latest = last_activity(*storage, project);
        if (!latest) latest = get_modification_time(project.worktree).value_or(UtcTime{});
        found.emplace_back(*latest,
                           ProjectInfo{std::move(*name), project.worktree, platform::format_rfc3339_offset(*latest)});
    }
    sort_projects_newest_first(found);
    return collect_project_infos(std::move(found));
}

Result<std::vector<SessionInfo>> scan_opencode_sessions(const fs::path& home,
                                                        const std::optional<std::vector<std::string>>& selection) {
    const fs::path storage = home / "storage";
    if (!path_exists(storage)) return std::vector<SessionInfo>{};
    auto projects = list_opencode_projects(storage);
    if (!projects) return fail(fmt::format("Failed to get OpenCode projects: {}", projects.error()));

    // A project whose sessions cannot be listed is skipped; the others are imported.
    std::vector<std::string> session_ids;
    for (const OpenCodeProject& project : *projects) {
        const std::string name = opencode_project_name(project.worktree);
        // No selection means every project; a present but empty one matches none. Projects that
        // share a selected name are all taken.
        if (selection && std::find(selection->begin(), selection->end(), name) == selection->end()) continue;
        auto listed = list_opencode_sessions(storage, project.id);
        if (!listed) {
            write_provider_log_or_print(
                provider_id::opencode, "WARN",
                platform::unreadable_folder_warning(storage / "session" / project.id, listed.error()));
            continue;
        }
        session_ids.insert(session_ids.end(), std::make_move_iterator(listed->begin()),
                           std::make_move_iterator(listed->end()));
    }

    ScanListing listing;
    // One entry per session id, so that index i means the same session in the listing, the failure
    // text and the worker.
    for (std::size_t i = 0; i < session_ids.size(); ++i) listing.add_file(0);
    const ScanFailureTexts texts{provider_id::opencode, [&](std::size_t index, std::string_view reason) {
                                     return fmt::format("Failed to parse OpenCode session {}: {}", session_ids[index],
                                                        reason);
                                 }};
    std::vector<SessionInfo> sessions = scan_on_every_core(listing, texts, [&] {
        return [&, buffers = std::make_shared<OpenCodeCopyBuffers>()](std::size_t index, ScannedFile& out) {
            const std::string& session_id = session_ids[index];
            auto copy = stage_opencode_session_copy(storage, session_id, *buffers);
            if (!copy) return out.failed(inner_error(std::move(copy.error())));
            // The copy is only staged here, so writing it can still fail later. The callback words
            // such a failure like a write failure met at once, with "Failed to write cached JSONL:
            // " in front.
            out.keep_copy(std::move(copy->file), [](std::string_view error) {
                return inner_error({OpenCodeSessionCopyError::Step::write, std::string(error)});
            });
            // Only the `file` member was moved out above; `copy->copy` is still whole.
            out.found(session_info(session_id, std::move(copy->copy)));
        };
    });
    write_provider_log_or_print(provider_id::opencode, "INFO",
                                fmt::format("📊 Found {} OpenCode sessions", sessions.size()));
    return sessions;
}

}  // namespace sessalink::providers::opencode
