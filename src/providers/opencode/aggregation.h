#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/time_format.h"
#include "providers/opencode/part.h"
#include "providers/opencode/record_reader.h"
#include "providers/opencode/storage.h"
#include "providers/opencode/transcript.h"

namespace sessalink::providers::opencode {

// One stored session flattened into its intermediate transcript, with its step sums.
struct OpenCodeParsedSession {
    std::string session_id;
    std::string project_name;  // the worktree's last component, or "unknown"
    std::string cwd;           // the project's worktree
    std::string content;       // the transcript lines joined by line feeds
    std::optional<platform::UtcTime> start_time;
    std::optional<platform::UtcTime> end_time;
    std::optional<std::int64_t> duration_ms;
    std::optional<double> total_cost;      // only when the sum is above 0
    std::optional<OpenCodeTokens> tokens;  // only when the input or output sum is above 0
    std::size_t tool_call_count = 0;
    std::size_t file_count = 0;
};

// Where an entry comes from: its instant, and its message's place in the messages' time order.
struct OpenCodeEntryOrigin {
    platform::UtcTime instant;
    std::size_t message = 0;
};

// A session's transcript entries in time order, with the session as `aggregate_opencode_session`
// gives it but for `content`, left empty; the messages they were made of, in time order, and
// the origin of each entry.
struct OpenCodeSessionEntries {
    OpenCodeParsedSession session;
    std::vector<OpenCodeJsonLEntry> entries;
    std::vector<OpenCodeMessage> messages;
    std::vector<OpenCodeEntryOrigin> origins;
};

// The time a message sorts by: the first of created, completed, initialized and updated.
std::optional<std::int64_t> opencode_message_millis(const OpenCodeTime& time);
// The same, 0 for none: messages in time order are sorted by it, stably.
std::int64_t opencode_message_sort_key(const OpenCodeMessage& message);

// Reads the session, its project, every message and every part again; succeeds whole or fails
// with the first error.
Result<OpenCodeSessionEntries> read_opencode_session_entries(const std::filesystem::path& storage,
                                                             std::string_view session_id, OpenCodeRecordReader& reader);
// The entries of some of a session's messages (given in time order) alone, as the whole
// session's entries would hold them; `session` carries the ids and the project's name only.
Result<OpenCodeSessionEntries> read_opencode_message_entries(const std::filesystem::path& storage,
                                                             std::string_view session_id, const std::string& worktree,
                                                             std::vector<OpenCodeMessage> messages,
                                                             OpenCodeRecordReader& reader);
Result<OpenCodeParsedSession> aggregate_opencode_session(const std::filesystem::path& storage,
                                                         std::string_view session_id);

// The end time `aggregate_opencode_session` gives, failing where it fails, without building the
// transcript.
Result<std::optional<platform::UtcTime>> opencode_session_end_time(const std::filesystem::path& storage,
                                                                   std::string_view session_id,
                                                                   OpenCodeRecordReader& reader);

// The session file in the first project folder that holds one; a session without `projectID`
// takes the name of that folder.
Result<OpenCodeSession> load_opencode_session(const std::filesystem::path& storage, std::string_view session_id);

// The session's project id; none when the session cannot be found or read.
std::optional<std::string> opencode_session_project(const std::filesystem::path& storage, std::string_view session_id);

}  // namespace sessalink::providers::opencode
