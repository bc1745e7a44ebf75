#include "database/sessions.h"

#include <algorithm>

#include <sys/stat.h>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/data_dir.h"
#include "base/every_core.h"
#include "database/connection.h"
#include "database/utf8.h"
#include "logs/logging.h"
#include "platform/blank_text.h"
#include "platform/json_read.h"
#include "platform/line_reader.h"
#include "platform/uuid.h"
#include "projects/cwd.h"
#include "projects/project_metadata.h"

namespace sessalink::database {

namespace {

void log(std::string_view source, std::string_view level, const std::string& message) {
    (void)write_provider_log(source, level, message);
}

std::string file_name_of(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || to_valid_utf8(name) != name) return "unknown.jsonl";
    return name;
}

std::optional<int64_t> millis(const std::optional<platform::UtcTime>& time) {
    if (!time) return std::nullopt;
    return platform::to_epoch_millis(*time);
}

std::optional<platform::UtcTime> timestamp_of(std::string_view line) {
    const auto members = platform::json::read_members(line, {"timestamp"});
    if (!members) return std::nullopt;
    const nlohmann::json& timestamp = (*members)[0];
    if (!timestamp.is_string()) return std::nullopt;
    auto parsed = platform::parse_rfc3339(timestamp.get_ref<const std::string&>());
    return parsed ? std::optional(*parsed) : std::nullopt;
}

// Whether the reader has given the file's last byte.
bool at_end_of_file(const platform::LineReader& reader) {
    struct stat info {};
    return ::fstat(reader.descriptor(), &info) == 0 && reader.offset() == static_cast<std::uint64_t>(info.st_size);
}

std::string time_of_day(platform::UtcTime time) {
    return fmt::format("{:%H:%M:%S}", std::chrono::floor<std::chrono::seconds>(time));
}

std::string timing_note(const SessionTiming& timing) {
    if (!timing.start || !timing.end) return " | No timing data extracted";
    return fmt::format(" | Start: {}, End: {}, Duration: {}ms", time_of_day(*timing.start), time_of_day(*timing.end),
                       timing.duration_ms.value_or(0));
}

SessionGitState git_state_for(std::string_view provider, std::string_view session_id,
                              const std::optional<std::string>& cwd, bool historical) {
    if (historical) {
        auto stored = get_session_git_state(session_id);
        if (stored) {
            log(provider, "DEBUG", fmt::format("Preserving existing git data for historical session {}", session_id));
            return *stored;
        }
        log(provider, "DEBUG", fmt::format("New historical session {}, not capturing git state", session_id));
        return {};
    }
    if (!cwd) return {};
    return read_git_state(*cwd);
}

void link_project(std::string_view provider, std::string_view session_id, const std::string& cwd,
                  const Result<ProjectMetadata>& metadata) {
    if (!metadata) {
        log(provider, "DEBUG", fmt::format("⚠ Could not extract project metadata from {}: {}", cwd, metadata.error()));
        return;
    }
    auto project_id = upsert_project(metadata->project_name, metadata->git_remote_url, cwd, metadata->project_type);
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

struct StoredSession {
    std::optional<int64_t> start;
    std::optional<int64_t> end;
    SessionGitState git;
    std::optional<std::string> cwd;
};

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
        return {};
    }
    return stored;
}

template <typename T>
std::optional<T> first_present(const std::optional<T>& preferred, const std::optional<T>& fallback) {
    return preferred ? preferred : fallback;
}

SessionTimingRead timing_read_failed(const std::string& error) {
    return SessionTimingRead{std::unexpected(error),
                             fmt::format("⚠ Failed to read file for timing extraction: {}", error)};
}

// The copy lies in the data folder, where no link is followed.
Status open_transcript(platform::LineReader& lines, const std::filesystem::path& transcript) {
    auto file = open_input_file(transcript);
    if (!file) return std::unexpected(std::move(file.error()));
    return lines.open(std::move(*file));
}

// The first timestamp lies near the head and the last near the tail, so neither search reads the
// whole of a long transcript. `forward` stands at the transcript's first line.
SessionTimingRead timing_from(platform::LineReader& forward, const std::filesystem::path& transcript) {
    SessionTiming timing;
    bool any_line = false;
    while (!timing.start) {
        auto line = forward.next();
        if (!line) return timing_read_failed(line.error());
        if (!*line) break;
        const std::string_view kept = platform::trim_blanks(std::string_view(**line));
        if (kept.empty()) continue;
        any_line = true;
        timing.start = timestamp_of(kept);
    }
    if (!any_line) return {SessionTiming{}, "⚠ No lines found in file for timing extraction"};
    if (!timing.start) return {timing, std::nullopt};
    if (at_end_of_file(forward)) {  // the line is the last one as well: it is not read again
        timing.end = timing.start;
        timing.duration_ms = 0;
        return {timing, std::nullopt};
    }

    platform::ReverseLineReader backward;
    auto file = open_input_file(transcript);
    if (!file) return timing_read_failed(file.error());
    if (auto opened = backward.open(std::move(*file)); !opened) return timing_read_failed(opened.error());
    while (!timing.end) {
        auto line = backward.previous();
        if (!line) return timing_read_failed(line.error());
        if (!*line) break;
        const std::string_view kept = platform::trim_blanks(**line);
        if (!kept.empty()) timing.end = timestamp_of(kept);
    }
    if (timing.end) {
        timing.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*timing.end - *timing.start).count();
    }
    return {timing, std::nullopt};
}


}  // namespace

// One reader for the working folder and the timing: both start at the first line, which a
// rewind mostly finds still buffered, a huge one too.
SessionFacts read_session_facts(const std::filesystem::path& transcript) {
    SessionFacts facts;
    platform::LineReader lines;
    if (auto opened = open_transcript(lines, transcript); !opened) {
        facts.timing = timing_read_failed(opened.error());
        return facts;
    }
    facts.cwd = extract_cwd_from_lines(lines);
    if (auto rewound = lines.rewind(); !rewound) facts.timing = timing_read_failed(rewound.error());
    else facts.timing = timing_from(lines, transcript);
    if (facts.cwd) facts.project = extract_project_metadata(*facts.cwd);
    return facts;
}

std::vector<SessionFacts> read_session_facts(std::span<const std::filesystem::path> transcripts) {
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

Status save_session(std::string_view provider, std::string_view project_name, std::string_view session_id,
                    const std::filesystem::path& transcript, int64_t file_size, bool historical,
                    const SessionFacts& facts) {
    const std::string file_name = file_name_of(transcript);
    const std::string file_path = to_valid_utf8(transcript.string());
    const std::optional<std::string>& cwd = facts.cwd;
    const SessionGitState git = git_state_for(provider, session_id, cwd, historical);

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

    if (facts.project) link_project(provider, session_id, *cwd, *facts.project);
    return {};
}

SessionTimingRead read_session_timing(const std::filesystem::path& transcript) {
    platform::LineReader forward;
    if (auto opened = open_transcript(forward, transcript); !opened) return timing_read_failed(opened.error());
    return timing_from(forward, transcript);
}

Result<SessionTiming> extract_session_timing(const std::filesystem::path& transcript) {
    SessionTimingRead read = read_session_timing(transcript);
    if (read.warning) log("database", "WARN", *read.warning);
    return std::move(read.timing);
}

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
    if (s.end && emit_event("session-completed", s.session_id)) {
        log("database", "INFO",
            fmt::format("✓ Session {} completed on insert, emitted event for metrics processing", s.session_id));
    }
    return id;
}

Status update_session(const SessionUpdate& u) {
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    Connection& connection = lock->connection();
    auto transaction = Transaction::begin(connection);
    if (!transaction) return std::unexpected(transaction.error());
    const int64_t now = now_ms();

    const StoredSession stored = stored_session(connection, u.session_id);
    const auto start = first_present(stored.start, millis(u.start));
    const auto end = millis(u.end);
    std::optional<int64_t> duration;
    if (start && end) duration = std::max<int64_t>(0, *end - *start);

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
    if (end && !stored.end && emit_event("session-completed", u.session_id)) {
        log("database", "INFO",
            fmt::format("✓ Session {} completed, emitted event for metrics processing", u.session_id));
    }
    return {};
}

Result<std::string> upsert_project(std::string_view name, const std::optional<std::string>& github_repo,
                                   std::string_view cwd, std::string_view project_type) {
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    Connection& connection = lock->connection();
    auto transaction = Transaction::begin(connection);
    if (!transaction) return std::unexpected(transaction.error());
    const int64_t now = now_ms();

    std::optional<std::string> found;
    if (auto row = query_first_row(connection, "SELECT id FROM main.projects WHERE cwd = ?", cwd)) {
        if (auto id = row->text(0)) found = *id;
    }
    if (found) {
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

Status set_session_project_id(std::string_view session_id, std::string_view project_id) {
    auto updated = execute_locked("UPDATE main.agent_sessions SET project_id = ? WHERE session_id = ?", project_id,
                                  session_id);
    if (!updated) return std::unexpected(updated.error());
    log("database", "DEBUG", fmt::format("↻ Attached session {} to project {}", session_id, project_id));
    return {};
}

Status set_session_project_name(std::string_view session_id, std::string_view project_name) {
    auto updated = execute_locked("UPDATE main.agent_sessions SET project_name = ? WHERE session_id = ?", project_name,
                                  session_id);
    if (!updated) return std::unexpected(updated.error());
    log("database", "DEBUG", fmt::format("↻ Updated project_name for session {} to '{}'", session_id, project_name));
    return {};
}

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
