#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/git_state.h"
#include "platform/result.h"
#include "platform/time_format.h"
#include "projects/project_metadata.h"

namespace sessalink::database {

struct SessionTiming {
    std::optional<platform::UtcTime> start;
    std::optional<platform::UtcTime> end;
    std::optional<int64_t> duration_ms;
};

// The timing of a transcript and the warning its reading gives for the database log.
struct SessionTimingRead {
    Result<SessionTiming> timing;
    std::optional<std::string> warning;
};

// What saving a session reads from its transcript and its working folder. Read apart from the
// save, so that a scan reads many sessions' files at once while its saves keep their order.
struct SessionFacts {
    std::optional<std::string> cwd;
    SessionTimingRead timing;
    std::optional<Result<ProjectMetadata>> project;  // read when there is a working folder
};

SessionFacts read_session_facts(const std::filesystem::path& transcript);
// Reads the facts of many transcripts on every core; the result keeps their order.
std::vector<SessionFacts> read_session_facts(std::span<const std::filesystem::path> transcripts);

// Stores one announced session (inserting it, or updating the row of its session id), then links
// it to the project of its working directory. Only a failed insert or update is returned; the
// timing, git and project steps log their failures.
Status save_session(std::string_view provider, std::string_view project_name, std::string_view session_id,
                    const std::filesystem::path& transcript, int64_t file_size, bool historical);
Status save_session(std::string_view provider, std::string_view project_name, std::string_view session_id,
                    const std::filesystem::path& transcript, int64_t file_size, bool historical,
                    const SessionFacts& facts);

// The first and last RFC 3339 `timestamp` of the transcript's lines.
SessionTimingRead read_session_timing(const std::filesystem::path& transcript);
// The same, logging its warning.
Result<SessionTiming> extract_session_timing(const std::filesystem::path& transcript);

struct NewSession {
    std::string_view provider;
    std::string_view project_name;
    std::string_view session_id;
    std::string_view file_name;
    std::string_view file_path;
    int64_t file_size = 0;
    std::optional<platform::UtcTime> start;
    std::optional<platform::UtcTime> end;
    std::optional<int64_t> duration_ms;
    std::optional<std::string> cwd;
    SessionGitState git;
};

struct SessionUpdate {
    std::string_view session_id;
    std::string_view file_name;
    std::string_view file_path;
    int64_t file_size = 0;
    std::optional<platform::UtcTime> start;
    std::optional<platform::UtcTime> end;
    std::optional<std::string> cwd;
    std::optional<std::string> git_branch;
    std::optional<std::string> latest_commit_hash;
};

// Gives the new row's id.
Result<std::string> insert_session(const NewSession& session);
// Keeps the stored start, working directory and first commit; marks the row for a new upload.
Status update_session(const SessionUpdate& update);
// Finds the project of the working directory (refreshing it) or creates it; gives its id. A project
// stored under the folder's other spelling `spelled_cwd`, from before folders were resolved, is
// kept.
Result<std::string> upsert_project(std::string_view name, const std::optional<std::string>& github_repo,
                                   std::string_view cwd, std::string_view project_type,
                                   std::string_view spelled_cwd = {});
Status set_session_project_id(std::string_view session_id, std::string_view project_id);
Status set_session_project_name(std::string_view session_id, std::string_view project_name);
// "Query returned no rows" when the session is not stored.
Result<SessionGitState> get_session_git_state(std::string_view session_id);

}  // namespace sessalink::database
