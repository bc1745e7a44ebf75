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
#include "providers/common/resume_point.h"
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

// Takes each canonical line of a conversion.
using EntrySink = std::function<void(const CanonicalEntry&)>;

// Parses and converts a whole events file; `session_id` names the session in every entry.
Result<CopilotParsedSession> parse_copilot_session(const std::filesystem::path& file, std::string_view session_id,
                                                   const CopilotWarning& warn = {});

// Where a session belongs: the matched trusted folder, else the recorded working folder.
struct CopilotPlace {
    std::string project_name{kFallbackProject};
    std::optional<std::string> project_path;

    bool operator==(const CopilotPlace&) const = default;
};

// What the events seen so far, in order, say of where the session belongs: the first tool call
// that names a path in a trusted folder, else the first tool result that does, else the working
// folder of the first "session.start".
class CopilotPlaceSearch {
public:
    CopilotPlaceSearch() = default;
    explicit CopilotPlaceSearch(std::span<const std::string> trusted_folders);

    void see(const CopilotEvent& event);
    void see(const FastCopilotEvent& event);
    // Whether a later event may still change the place.
    bool open() const;
    CopilotPlace place() const;
    std::span<const std::string> trusted_folders() const { return trusted_folders_; }

private:
    template <typename Event>
    void see_event(const Event& event);

    std::vector<std::string> trusted_folders_;
    std::optional<std::optional<std::string>> cwd_;  // set at the first "session.start"
    std::optional<ProjectMatch> by_call_;
    std::optional<ProjectMatch> by_result_;
};

// Where the conversion of an events file may go on once events are appended, with what it
// carries from the events before.
struct CopilotResume {
    ResumePoint point;
    CopilotPlaceSearch search;  // over the events before the point
    CopilotPlace place;         // the one the copy's lines were converted for
    SessionStartData start;     // of the first "session.start"
    std::string last_timestamp;
};

// Reads an events file line by line through reused buffers (one reader per thread), so that its
// memory is bounded by the longest line rather than by the file: a first pass places the session,
// a second converts it.
class CopilotEventsReader {
public:
    // The error is the one parse_copilot_session gives for a file it cannot read.
    Status open(const std::filesystem::path& file);
    // The same, for reading on from `point` (taken in this same file, see can_resume).
    Status open_at(const std::filesystem::path& file, const ResumePoint& point);

    // Where the session belongs (a file that cannot be read fails in `convert`).
    CopilotPlace place(std::span<const std::string> trusted_folders);

    // Converts every event in order, handing each canonical line to `line`, and gives what
    // parse_copilot_session gives for the file, its `content` left empty. A line that does not
    // parse is passed over, and named at WARN in the Copilot log the first time; the warnings of
    // events that do not convert go to `warn` once the whole file is read.
    Result<CopilotParsedSession> convert(std::string_view session_id, CopilotPlace place, const CopilotWarning& warn,
                                         const EntrySink& line);

    // The same conversion, leaving in `resume` where a conversion of the grown file may go on
    // (empty when none may): `trusted_folders` are the ones `place` was found with.
    Result<CopilotParsedSession> convert(std::string_view session_id, CopilotPlace place, const CopilotWarning& warn,
                                         const EntrySink& line, std::span<const std::string> trusted_folders,
                                         std::optional<CopilotResume>& resume);

    // Converts only the events after `resume` (the file open at its point), giving what a whole
    // conversion of the file gives, and moves `resume` on past them. Fails, its warnings unsaid,
    // wherever the events before would now decide otherwise (the trusted folders or the session's
    // place changed) or a last line without its line feed went in; `resume` is then left as it was.
    Result<CopilotParsedSession> convert_appended(std::string_view session_id,
                                                  std::span<const std::string> trusted_folders, CopilotResume& resume,
                                                  const CopilotWarning& warn, const EntrySink& line);

private:
    struct Faults;
    struct Progress;
    struct Tally;
    Status check_size(const std::filesystem::path& file);
    // Leaves in `progress` and `tally` how far it got and what it carried; `search`, when given,
    // sees the events converted.
    Result<CopilotParsedSession> convert_whole(std::string_view session_id, CopilotPlace place,
                                               const CopilotWarning& warn, const EntrySink& line,
                                               CopilotPlaceSearch* search, Progress& progress, Tally& tally);
    template <typename Visit>
    void read_events(Faults& faults, Progress& progress, Visit visit);
    void convert_events(std::string_view session_id, const CopilotPlace& place, CopilotPlaceSearch* search, Tally& tally,
                        Faults& faults, Progress& progress, std::vector<std::string>& warnings, const EntrySink& line);
    Status check_ending(const Tally& tally, const Faults& faults) const;
    void say(const Faults& faults, std::vector<std::string> warnings, const CopilotWarning& warn) const;

    std::filesystem::path file_;
    SessionLines lines_;
    platform::json::FastParser parser_;
};

}  // namespace sessalink::providers::copilot
