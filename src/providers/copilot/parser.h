#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "canonical/canonical_entry.h"
#include "platform/json_fast.h"
#include "platform/result.h"
#include "platform/time_format.h"
#include "providers/common/session_lines.h"
#include "providers/copilot/events.h"

namespace sessalink::providers::copilot {

inline constexpr std::string_view kFallbackProject = "copilot-sessions";

struct CopilotParsedSession {
    std::string session_id;
    std::string project_name;                 // the matched trusted folder's name, or "copilot-sessions"
    std::optional<std::string> project_path;  // the working folder; absent when none is known
    std::string content;                      // canonical lines joined by line feeds
    std::optional<platform::UtcTime> start_time;
    std::optional<platform::UtcTime> end_time;
    std::optional<std::int64_t> duration_ms;
};

struct ProjectMatch {
    std::string name;
    std::string folder;  // expanded
};

// The session a file below `session_state` holds: `<id>.jsonl` directly inside it, or the
// `events.jsonl` of a session folder `<id>/`. Hidden names, other extensions (letter case
// counts), deeper files and ids that are unsafe as a file name hold none.
std::optional<std::string> copilot_session_id(const std::filesystem::path& file,
                                              const std::filesystem::path& session_state);

// Reads `~/.copilot/config.json`; a missing file lists no folders.
Result<CopilotConfig> load_copilot_config();

// The first trusted folder (in list order) that is the path itself or one of its parents.
std::optional<ProjectMatch> match_trusted_folder(std::string_view path, std::span<const std::string> trusted_folders);

// Paths in tool calls first, then in the first ten lines of tool results.
std::optional<ProjectMatch> find_copilot_project(std::span<const CopilotEvent> events,
                                                 std::span<const std::string> trusted_folders);

// Where the warning line of an event that does not convert goes; unset, to standard error.
using CopilotWarning = std::function<void(std::string line)>;

// Parses and converts a whole events file; `session_id` names the session in every entry.
Result<CopilotParsedSession> parse_copilot_session(const std::filesystem::path& file, std::string_view session_id,
                                                   const CopilotWarning& warn = {});

// Where a session belongs: the matched trusted folder, else the recorded working folder.
struct CopilotPlace {
    std::string project_name{kFallbackProject};
    std::optional<std::string> project_path;
};

// Reads an events file line by line through reused buffers (one reader per thread), so that its
// memory is bounded by the longest line rather than by the file: a first pass places the session,
// a second converts it.
class CopilotEventsReader {
public:
    // The error is the one parse_copilot_session gives for a file it cannot read.
    Status open(const std::filesystem::path& file);

    // Where the session belongs (a file that cannot be read fails in `convert`).
    CopilotPlace place(std::span<const std::string> trusted_folders);

    // Converts every event in order, handing each canonical line to `line`, and gives what
    // parse_copilot_session gives for the file, its `content` left empty. A line that does not
    // parse is passed over, and named in a warning the first time; the warnings go to `warn` once
    // the whole file is read.
    Result<CopilotParsedSession> convert(std::string_view session_id, CopilotPlace place, const CopilotWarning& warn,
                                         const std::function<void(const CanonicalEntry&)>& line);

private:
    struct Faults;
    template <typename Visit>
    void read_events(Faults& faults, Visit visit);

    std::filesystem::path file_;
    SessionLines lines_;
    platform::json::FastParser parser_;
};

}  // namespace sessalink::providers::copilot
