/*
 * Saves a session's transcript as a database row and ties it to its project. Reading comes first
 * and is kept apart from writing: the working folder, timing and project metadata are gathered
 * into `SessionFacts`, for many transcripts at once if wanted, and `save_session` then stores
 * them. It tries an insert, turns to an update when the session is already there, and links the
 * project last, since the link needs the session's row. Database functions take the connection
 * lock themselves, and events go out only after the write they announce has succeeded. Missing
 * timing or project data is logged and does not fail a save.
 */
#include "database/sessions.h"

#include <algorithm>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/data_dir.h"
#include "base/every_core.h"
#include "database/connection.h"
#include "logs/logging.h"
#include "platform/blank_text.h"
#include "platform/file_bytes.h"
#include "platform/json_read.h"
#include "platform/line_reader.h"
#include "platform/utf8_text.h"
#include "platform/uuid.h"
#include "projects/cwd.h"
#include "projects/project_metadata.h"

namespace sessalink::database {

namespace {

// Drops the result on purpose: a log entry that cannot be written must not fail the database work
// it describes.
void log(std::string_view source, std::string_view level, const std::string& message) {
    (void)write_provider_log(source, level, message);
}

// Gives "unknown.jsonl" for a path without a last part (one ending in a slash) and for a name that
// is not valid UTF-8, so the stored name is always valid text and never empty.
std::string file_name_of(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || platform::to_valid_utf8(name) != name) return "unknown.jsonl";
    return name;
}

// An unknown time stays unknown and is stored as null, not as 0, which would mean 1970.
std::optional<int64_t> millis(const std::optional<platform::UtcTime>& time) {
    if (!time) return std::nullopt;
    return platform::to_epoch_millis(*time);
}

// The type is checked first because `get_ref` throws on a value that is not a string. A text that
// is not an RFC 3339 time counts as no timestamp.
std::optional<platform::UtcTime> instant_of(const nlohmann::json& timestamp) {
    if (!timestamp.is_string()) return std::nullopt;
    auto parsed = platform::parse_rfc3339(timestamp.get_ref<const std::string&>());
    return parsed ? std::optional(*parsed) : std::nullopt;
}

std::optional<platform::UtcTime> timestamp_of(std::string_view line) {
    const auto members = platform::json::read_members(line, {"timestamp"});
    if (!members) return std::nullopt;
    return instant_of((*members)[0]);
}

// The time is cut to whole seconds because `%S` would otherwise print the fraction as well:
// 14:03:07.950 gives "14:03:07".
std::string time_of_day(platform::UtcTime time) {
    return fmt::format("{:%H:%M:%S}", std::chrono::floor<std::chrono::seconds>(time));
}

// Needs both ends; a start alone is reported as no timing.
std::string timing_note(const SessionTiming& timing) {
    if (!timing.start || !timing.end) return " | No timing data extracted";
    return fmt::format(" | Start: {}, End: {}, Duration: {}ms", time_of_day(*timing.start), time_of_day(*timing.end),
                       timing.duration_ms.value_or(0));
}

// Chooses where the git state comes from. A live session gets the present state of its working
// folder. For a historical one that state may have moved on since, so only what the database
// already holds is used, and otherwise nothing.
SessionGitState git_state_for(std::string_view provider, std::string_view session_id,
                              const std::optional<std::string>& cwd, bool historical) {
    if (historical) {
        auto stored = get_session_git_state(session_id);
        if (stored) {
            log(provider, "DEBUG", fmt::format("Preserving existing git data for historical session {}", session_id));
            return *stored;
        }
        // Any failed read lands here, not only that of a session not stored yet; the git fields
        // are then left empty.
        log(provider, "DEBUG", fmt::format("New historical session {}, not capturing git state", session_id));
        return {};
    }
    if (!cwd) return {};
    return read_git_state(*cwd);
}

// Finds or creates the project, then writes its id and its name to the session. The steps are
// separate writes, not one transaction, so an earlier one stands when a later one fails. Nothing
// is returned: each failure is logged and the saved session stays.
void link_project(std::string_view provider, std::string_view session_id, const std::string& cwd,
                  const Result<ProjectMetadata>& metadata) {
    if (!metadata) {
        log(provider, "DEBUG", fmt::format("⚠ Could not extract project metadata from {}: {}", cwd, metadata.error()));
        return;
    }
    // `real_cwd` is the path a new project is stored under; `cwd`, as the transcript spells it,
    // only helps to find a project stored under that spelling.
    auto project_id = upsert_project(metadata->project_name, metadata->git_remote_url, metadata->real_cwd,
                                     metadata->project_type, cwd);
    if (!project_id) {
        log(provider, "WARN", fmt::format("⚠ Failed to insert/get project: {}", project_id.error()));
        return;
    }
    if (auto linked = set_session_project_id(session_id, *project_id); !linked) {
        log(provider, "WARN", fmt::format("⚠ Failed to attach session to project: {}", linked.error()));
        return;
    }
    if (auto named = set_session_project_name(session_id, metadata->project_name); !named) {
        log(provider, "WARN", fmt::format("⚠ Failed to update session project_name: {}", named.error()));
    }
    log(provider, "DEBUG",
        fmt::format("📁 Session {} linked to project {} ({})", session_id, metadata->project_name,
                    metadata->project_type));
}

// The values of the existing row that `update_session` weighs against the new ones; the times are
// epoch milliseconds.
struct StoredSession {
    std::optional<int64_t> start;
    std::optional<int64_t> end;
    SessionGitState git;
    std::optional<std::string> cwd;
};

// Runs on the caller's connection, and so inside its transaction. A row that is missing or cannot
// be read gives an empty value, and the update then rests on the new values alone.
StoredSession stored_session(Connection& connection, std::string_view session_id) {
    StoredSession stored;
    auto row = query_first_row(connection,
                               "SELECT session_start_time, session_end_time, cwd, git_branch, first_commit_hash, "
                               "latest_commit_hash FROM main.agent_sessions WHERE session_id = ?",
                               session_id);
    if (!row) return stored;
    const auto& r = *row;
    if (!ColumnReader(r).read(stored.start, stored.end, stored.cwd, stored.git.git_branch, stored.git.first_commit_hash,
                              stored.git.latest_commit_hash)) {
        // A fresh value, not `stored`, so that a row read halfway does not leave some of its
        // fields behind.
        return {};
    }
    return stored;
}

// The order of the arguments decides which side wins; `update_session` puts the stored value first
// for what must not change and the new one first for what should follow the session.
template <typename T>
std::optional<T> first_present(const std::optional<T>& preferred, const std::optional<T>& fallback) {
    return preferred ? preferred : fallback;
}

// Carries the error twice: as the result for the caller and as a warning text ready for the log.
SessionTimingRead timing_read_failed(const std::string& error) {
    return SessionTimingRead{std::unexpected(error),
                             fmt::format("⚠ Failed to read file for timing extraction: {}", error)};
}

// The copy lies in the data folder, where no link is followed; a large one is read in place, a
// line of hundreds of megabytes too.
Result<platform::FileBytes> read_transcript(const std::filesystem::path& transcript) {
    auto file = open_input_file(transcript);
    if (!file) return std::unexpected(std::move(file.error()));
    return platform::FileBytes::of(std::move(*file));
}

// The line of `text` that starts at `next`, without its line feed; `next` goes past the feed.
std::string_view next_line(std::string_view text, std::size_t& next) {
    // Without a further line feed the line runs to the end of the text. For "ab\ncd", `next` goes
    // from 0 to 3 after "ab", then to 5, the size, after "cd", which ends the caller's loop.
    const std::size_t feed = std::min(text.find('\n', next), text.size());
    const std::string_view line = text.substr(next, feed - next);
    next = std::min(feed + 1, text.size());
    return line;
}

// The line of `text` that ends at `end` (before a line feed, or at the end of the text); `end`
// goes back to the line feed before it, or to 0.
std::string_view previous_line(std::string_view text, std::size_t& end) {
    // `end` must be above 0, or `end - 1` would wrap around. For "a\nb\n" the calls start at 4 and
    // give "", "b" and "a", with `end` going to 3, 1 and 0.
    const std::size_t feed = text.rfind('\n', end - 1);
    const std::size_t begin = feed == std::string_view::npos ? 0 : feed + 1;
    const std::string_view line = text.substr(begin, end - begin);
    end = begin == 0 ? 0 : feed;
    return line;
}

// What the head of a transcript gives for its working folder ("type", "cwd") and its start
// ("timestamp"); nothing for a line that does not parse.
using HeadMembers = std::optional<std::vector<nlohmann::json>>;
// Callers pick the members by position: 0 is the type, 1 the folder, 2 the timestamp.
HeadMembers head_members(std::string_view line) {
    return platform::json::read_members(line, {"type", "cwd", "timestamp"});
}

// What the save reads from the first lines of a transcript.
struct TranscriptHead {
    std::optional<std::string> cwd;
    std::optional<platform::UtcTime> start;
    bool any_line = false;         // one that is not blank
    bool start_ends_text = false;  // nothing follows the line of the start
};

// The working folder (when `wants_cwd`) and the start both come from the first lines, the first
// of which may be a tool output of hundreds of megabytes: a line both look at is parsed once, for
// the members of both. The timing reads a line without the ASCII blanks around it.
TranscriptHead read_head(std::string_view text, bool wants_cwd) {
    TranscriptHead head;
    // When no folder is wanted the count starts at its limit, which switches that search off and
    // leaves the start alone to end the loop.
    std::size_t cwd_lines = wants_cwd ? 0 : kCwdSearchLines;
    // Goes on until the start is found and the folder is either found or given up. The folder
    // search has a limit of lines but the start has none, so a text without a valid timestamp is
    // read to its end.
    for (std::size_t next = 0; next < text.size() && (!head.start || (!head.cwd && cwd_lines < kCwdSearchLines));) {
        const std::string_view line = next_line(text, next);
        const std::string_view kept = platform::trim_blanks(line);
        const bool for_cwd = !head.cwd && cwd_lines < kCwdSearchLines && !platform::is_blank(line);
        const bool for_start = !head.start && !kept.empty();
        head.any_line = head.any_line || !kept.empty();
        // Only lines that are not blank use up the limit, whether or not they parse.
        if (for_cwd) ++cwd_lines;
        if (!for_cwd && !for_start) continue;
        const HeadMembers cwd_members = for_cwd ? head_members(line) : std::nullopt;
        if (cwd_members) head.cwd = cwd_of_members((*cwd_members)[0], (*cwd_members)[1]);
        if (!for_start) continue;
        // The members parsed for the folder serve the start too, but only if trimming took nothing
        // off the line; otherwise the trimmed form is parsed by itself.
        const HeadMembers start_members = for_cwd && kept.size() == line.size() ? cwd_members : head_members(kept);
        if (start_members) head.start = instant_of((*start_members)[2]);
        // Reached only while the start is still being sought, so the flag speaks of the line that
        // gave it. Blank lines after that line leave the flag false, and the search from the tail
        // then finds the same line again.
        head.start_ends_text = head.start && next == text.size();
    }
    return head;
}

// The first timestamp lies near the head and the last near the tail, so neither search reads the
// whole of a long transcript.
SessionTimingRead timing_of(std::string_view text, const TranscriptHead& head) {
    // A text of blanks only is a success with empty timing and a warning, not an error.
    if (!head.any_line) return {SessionTiming{}, "⚠ No lines found in file for timing extraction"};
    SessionTiming timing;
    timing.start = head.start;
    // Without a start no line has a usable timestamp, so a search from the tail would find
    // nothing.
    if (!timing.start) return {timing, std::nullopt};
    if (head.start_ends_text) {  // the line is the last one as well: it is not read again
        timing.end = timing.start;
        timing.duration_ms = 0;
        return {timing, std::nullopt};
    }
    // `previous_line` moves `end` back on each pass. Lines without a timestamp are skipped, and
    // the search stops at the latest at the line that gave the start, which makes the duration 0.
    for (std::size_t end = text.size(); end > 0 && !timing.end;) {
        const std::string_view kept = platform::trim_blanks(previous_line(text, end));
        if (!kept.empty()) timing.end = timestamp_of(kept);
    }
    if (timing.end) {
        // From 10:00:00 to 10:02:30 this gives 150000.
        timing.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*timing.end - *timing.start).count();
    }
    return {timing, std::nullopt};
}

}  // namespace

// Gathers everything a save needs from the transcript in one reading. If the file cannot be read,
// folder and project stay unset and the timing holds the error, so the session can still be saved.
// The project is looked up only when a folder was found, which `save_session` relies on.
SessionFacts read_session_facts(const std::filesystem::path& transcript) {
    SessionFacts facts;
    auto copy = read_transcript(transcript);
    if (!copy) {
        facts.timing = timing_read_failed(copy.error());
        return facts;
    }
    // The head keeps its own copies of what it found, while the line views point into `copy`,
    // which must outlive both steps.
    const TranscriptHead head = read_head(copy->bytes(), true);
    facts.cwd = head.cwd;
    facts.timing = timing_of(copy->bytes(), head);
    if (facts.cwd) facts.project = extract_project_metadata(*facts.cwd);
    return facts;
}

// The result has one entry per transcript, in the same order.
std::vector<SessionFacts> read_session_facts(std::span<const std::filesystem::path> transcripts) {
    // Sized before the work starts: each index writes to its own slot and the vector does not
    // grow, so the threads need no lock.
    std::vector<SessionFacts> facts(transcripts.size());
    for_each_index_on_every_core(transcripts.size(),
                                 [&] { return [&](std::size_t i) { facts[i] = read_session_facts(transcripts[i]); }; });
    return facts;
}

Status save_session(std::string_view provider, std::string_view project_name, std::string_view session_id,
                    const std::filesystem::path& transcript, int64_t file_size, bool historical) {
    return save_session(provider, project_name, session_id, transcript, file_size, historical,
                        read_session_facts(transcript));
}

// Stores facts read earlier. It fails only if the insert fails for a reason other than a session
// already there, or if the update fails. Facts with a project must hold a working folder as well.
Status save_session(std::string_view provider, std::string_view project_name, std::string_view session_id,
                    const std::filesystem::path& transcript, int64_t file_size, bool historical,
                    const SessionFacts& facts) {
    const std::string file_name = file_name_of(transcript);
    const std::string file_path = platform::to_valid_utf8(transcript.string());
    const std::optional<std::string>& cwd = facts.cwd;
    // Comes before the insert, so that a historical session is looked up as it was before this
    // save.
    const SessionGitState git = git_state_for(provider, session_id, cwd, historical);

    // Reading only carries the warning along; it is logged here, when the session is saved.
    if (facts.timing.warning) log("database", "WARN", *facts.timing.warning);
    SessionTiming timing;
    if (facts.timing.timing) {
        timing = *facts.timing.timing;
    } else {
        log(provider, "WARN",
            fmt::format("⚠ Could not extract session timing: {} - will save session without timing data",
                        facts.timing.timing.error()));
    }

    auto inserted = insert_session({provider, project_name, session_id, file_name, file_path, file_size, timing.start,
                                    timing.end, timing.duration_ms, cwd, git});
    // Existence is not checked beforehand: the insert is tried, and SQLite's message for a broken
    // UNIQUE constraint says that the row is there. A change to how errors are worded on the way
    // here would break the turn to the update.
    if (inserted) {
        log(provider, "INFO", fmt::format("💾 Session {} saved to local database{}", session_id, timing_note(timing)));
    } else if (inserted.error().find("UNIQUE constraint") != std::string::npos) {
        log(provider, "DEBUG", fmt::format("Session {} already exists, updating instead", session_id));
        auto updated = update_session({session_id, file_name, file_path, file_size, timing.start, timing.end, cwd,
                                       git.git_branch, git.latest_commit_hash});
        if (!updated) return updated;
        log(provider, "DEBUG", fmt::format("↻ Session {} updated in database", session_id));
    } else {
        return std::unexpected(inserted.error());
    }

    // `*cwd` relies on the project being set only along with the folder. The project may itself
    // hold an error, which `link_project` logs.
    if (facts.project) link_project(provider, session_id, *cwd, *facts.project);
    return {};
}

// Reads the timing alone; the folder search is switched off, so reading the head stops at the
// first valid timestamp.
SessionTimingRead read_session_timing(const std::filesystem::path& transcript) {
    auto copy = read_transcript(transcript);
    if (!copy) return timing_read_failed(copy.error());
    return timing_of(copy->bytes(), read_head(copy->bytes(), false));
}

// Logs the warning and gives only the timing. A text without lines is thus a success with empty
// timing, and an unreadable file an error.
Result<SessionTiming> extract_session_timing(const std::filesystem::path& transcript) {
    SessionTimingRead read = read_session_timing(transcript);
    if (read.warning) log("database", "WARN", *read.warning);
    return std::move(read.timing);
}

// Adds a new row and returns its generated id, which is not the session id. Fails on a session
// already stored, which `save_session` uses to turn to an update.
Result<std::string> insert_session(const NewSession& s) {
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    const std::string id = platform::uuid_v4();
    const int64_t now = now_ms();
    auto inserted = execute(
        lock->connection(),
        "INSERT INTO main.agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, "
        "file_hash, session_start_time, session_end_time, duration_ms, cwd, git_branch, first_commit_hash, "
        "latest_commit_hash, processing_status, synced_to_server, created_at, uploaded_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, ?, ?, ?, ?, 'pending', 0, ?, ?)",
        id, s.provider, s.project_name, s.session_id, s.file_name, s.file_path, s.file_size, millis(s.start),
        millis(s.end), s.duration_ms, s.cwd, s.git.git_branch, s.git.first_commit_hash, s.git.latest_commit_hash, now,
        now);
    if (!inserted) return std::unexpected(inserted.error());
    log("database", "INFO", fmt::format("✓ Inserted session {} into local database", s.session_id));
    emit_event("session-updated", s.session_id);
    // A session with an end counts as completed at once. The log line depends on `emit_event`, so
    // it is written only when that reports success.
    if (s.end && emit_event("session-completed", s.session_id)) {
        log("database", "INFO",
            fmt::format("✓ Session {} completed on insert, emitted event for metrics processing", s.session_id));
    }
    return id;
}

// Merges the new values into the stored row. The old row is read and the new one written in one
// transaction, so the merge does not rest on values changed in between.
Status update_session(const SessionUpdate& u) {
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    Connection& connection = lock->connection();
    auto transaction = Transaction::begin(connection);
    if (!transaction) return std::unexpected(transaction.error());
    const int64_t now = now_ms();

    const StoredSession stored = stored_session(connection, u.session_id);
    // The stored start wins and the duration is worked out anew from it: with a stored start of
    // 1000, a new start of 3000 and an end of 5000, the start stays 1000 and the duration is 4000.
    const auto start = first_present(stored.start, millis(u.start));
    // The end comes from the update alone; without one, end and duration are stored as null.
    const auto end = millis(u.end);
    std::optional<int64_t> duration;
    // An end before the start gives 0, not a negative duration.
    if (start && end) duration = std::max<int64_t>(0, *end - *start);

    // The stored folder and first commit win, while branch and latest commit follow the update. A
    // session without a first commit takes the update's latest one as its first. The statuses and
    // the sync flag are reset because metrics and upload of the old content no longer fit.
    auto updated = execute(connection,
                           "UPDATE main.agent_sessions SET file_name = ?, file_path = ?, file_size = ?, file_hash = NULL, "
                           "session_start_time = ?, session_end_time = ?, duration_ms = ?, cwd = ?, git_branch = ?, "
                           "first_commit_hash = ?, latest_commit_hash = ?, uploaded_at = ?, synced_to_server = 0, "
                           "core_metrics_status = 'pending', processing_status = 'pending' WHERE session_id = ?",
                           u.file_name, u.file_path, u.file_size, start, end, duration,
                           first_present(stored.cwd, u.cwd), first_present(u.git_branch, stored.git.git_branch),
                           first_present(stored.git.first_commit_hash, u.latest_commit_hash),
                           first_present(u.latest_commit_hash, stored.git.latest_commit_hash), now, u.session_id);
    if (!updated) return std::unexpected(updated.error());
    if (auto committed = transaction->commit(); !committed) return committed;

    log("database", "DEBUG",
        fmt::format("↻ Updated session {} (size: {} bytes, needs re-sync)", u.session_id, u.file_size));
    emit_event("session-updated", u.session_id);
    // Announced only when the end is new: a session that already had one gives just
    // "session-updated".
    if (end && !stored.end && emit_event("session-completed", u.session_id)) {
        log("database", "INFO",
            fmt::format("✓ Session {} completed, emitted event for metrics processing", u.session_id));
    }
    return {};
}

// Finds the project by its folder and refreshes it, or creates it, and returns its id either way.
// Lookup and write share one transaction, so no other writer can add the same folder in between.
Result<std::string> upsert_project(std::string_view name, const std::optional<std::string>& github_repo,
                                   std::string_view cwd, std::string_view project_type, std::string_view spelled_cwd) {
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    Connection& connection = lock->connection();
    auto transaction = Transaction::begin(connection);
    if (!transaction) return std::unexpected(transaction.error());
    const int64_t now = now_ms();

    std::optional<std::string> found;
    // Looks for both spellings of the folder. `cwd = ?` is 1 for the real path and 0 for the
    // other, so descending order prefers a project stored under the real path when both exist. An
    // empty `spelled_cwd` is replaced by `cwd`, which makes the two the same.
    if (auto row = query_first_row(connection,
                                   "SELECT id FROM main.projects WHERE cwd IN (?, ?) ORDER BY cwd = ? DESC LIMIT 1",
                                   cwd, spelled_cwd.empty() ? cwd : spelled_cwd, cwd)) {
        if (auto id = row->text(0)) found = *id;
    }
    if (found) {
        // The stored folder is left as it is, even when the project was found by the other
        // spelling. No event is sent for a refresh.
        auto updated = execute(
            connection, "UPDATE main.projects SET name = ?, github_repo = ?, type = ?, updated_at = ? WHERE id = ?",
            name, github_repo, project_type, now, *found);
        if (!updated) return std::unexpected(updated.error());
        if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
        log("database", "DEBUG", fmt::format("↻ Updated project {} ({})", name, *found));
        return *found;
    }

    const std::string id = platform::uuid_v4();
    auto inserted = execute(connection,
                            "INSERT INTO main.projects (id, name, github_repo, cwd, type, created_at, updated_at) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?)",
                            id, name, github_repo, cwd, project_type, now, now);
    if (!inserted) return std::unexpected(inserted.error());
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    log("database", "INFO", fmt::format("✓ Inserted project {} ({})", name, id));
    // Announced only once the project is really stored.
    emit_event("project-updated", id);
    return id;
}

// An id that matches no session changes nothing, and SQLite does not count that as an error.
Status set_session_project_id(std::string_view session_id, std::string_view project_id) {
    auto updated = execute_locked("UPDATE main.agent_sessions SET project_id = ? WHERE session_id = ?", project_id,
                                  session_id);
    if (!updated) return std::unexpected(updated.error());
    log("database", "DEBUG", fmt::format("↻ Attached session {} to project {}", session_id, project_id));
    return {};
}

// Replaces the name given at the insert with the one from the project's metadata; like the project
// id, it is written apart from `update_session`, which leaves both alone.
Status set_session_project_name(std::string_view session_id, std::string_view project_name) {
    auto updated = execute_locked("UPDATE main.agent_sessions SET project_name = ? WHERE session_id = ?", project_name,
                                  session_id);
    if (!updated) return std::unexpected(updated.error());
    log("database", "DEBUG", fmt::format("↻ Updated project_name for session {} to '{}'", session_id, project_name));
    return {};
}

// Null columns are a success with empty fields, so a historical session stored without git data
// keeps that state. A failed query or an unreadable row is an error, which `git_state_for` treats
// as nothing stored.
Result<SessionGitState> get_session_git_state(std::string_view session_id) {
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    auto row = query_first_row(lock->connection(),
                               "SELECT git_branch, first_commit_hash, latest_commit_hash FROM main.agent_sessions "
                               "WHERE session_id = ?",
                               session_id);
    if (!row) return std::unexpected(row.error());
    SessionGitState state;
    const auto& r = *row;
    auto read = ColumnReader(r).read(state.git_branch, state.first_commit_hash, state.latest_commit_hash);
    if (!read) return std::unexpected(read.error());
    return state;
}

}  // namespace sessalink::database
