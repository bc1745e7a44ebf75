/*
 * Finds which project a Copilot session belongs to and converts its events into canonical entries.
 * A reader goes over the file twice: a first pass lets a place search look at the events until the
 * place is settled, then a second pass from the start converts each event for that place and hands
 * the entry to a sink. Both passes share one line source and one loop that tries simdjson before
 * the strict reader. A conversion can also leave a resume point, from which lines appended later
 * are converted with the earlier start, timestamp and search carried on.
 */
#include "providers/copilot/parser.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "base/provider_ids.h"
#include "canonical/canonical_writer.h"
#include "logs/logging.h"
#include "platform/json_read.h"
#include "platform/path_component.h"
#include "platform/regular_file.h"
#include "platform/utf8_text.h"
#include "providers/common/provider_lists.h"
#include "providers/copilot/converter.h"
#include "providers/copilot/event_data.h"

namespace sessalink::providers::copilot {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Counts lines of a tool result's text, empty ones included, so a path on the eleventh line is not
// looked at.
constexpr std::size_t kResultLinesSearched = 10;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A folder fits the path itself or a path that continues below it, never a sibling sharing its prefix.
bool folder_contains(std::string_view folder, std::string_view path) {
    if (folder.empty() || !path.starts_with(folder)) return false;
    // After the prefix check the sizes differ only when the path is longer, so the index is in
    // range. With "/work/app", the path "/work/app/src" has '/' at index 9 and fits, while
    // "/work/app2" has '2' there and does not. A folder written with its closing separator, such
    // as "/work/", needs no further check.
    return path.size() == folder.size() || is_separator(folder.back()) || is_separator(path[folder.size()]);
}

bool looks_like_path(std::string_view token) { return token.starts_with('/') || token.starts_with('~'); }

// The first token that fits a folder wins: in "cd /work/app && make" only "/work/app" looks like a
// path and is tried. Relative paths are passed over, since nothing here says what they are
// relative to.
std::optional<ProjectMatch> match_tokens(std::string_view text, std::span<const std::string> folders) {
    for (std::string_view token : platform::split_unicode_white_space(text)) {
        if (!looks_like_path(token)) continue;
        if (auto match = match_trusted_folder(token, folders)) return match;
    }
    return std::nullopt;
}

template <typename Json>
std::optional<ProjectMatch> match_tool_call(const Json& data, std::span<const std::string> folders) {
    const auto arguments = member(data, "arguments");
    if (!arguments) return std::nullopt;
    if (const auto path = member(*arguments, "path"); path && path->is_string()) {
        // A path outside the trusted folders does not end the search; the command of the same call
        // is still tried.
        if (auto match = match_trusted_folder(string_of(*path), folders)) return match;
    }
    if (const auto command = member(*arguments, "command"); command && command->is_string()) {
        return match_tokens(string_of(*command), folders);
    }
    return std::nullopt;
}

template <typename Json>
std::optional<ProjectMatch> match_tool_result(const Json& data, std::span<const std::string> folders) {
    auto result = member(data, "result");
    if (!result) return std::nullopt;
    // The result is either the text itself or an object that holds the text under "content".
    if (!result->is_string()) result = member(*result, "content");
    if (!result || !result->is_string()) return std::nullopt;
    const std::string text = string_of(*result);
    std::size_t start = 0;
    // `start` may equal the size: a text ending in a line feed has one last empty line, and substr
    // accepts that position. For "a\nb" of size 3, `start` goes 0, 2, 4 and the loop ends after
    // two lines.
    for (std::size_t line = 0; line < kResultLinesSearched && start <= text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (auto match = match_tokens(std::string_view(text).substr(start, end - start), folders)) return match;
        start = end + 1;
    }
    return std::nullopt;
}

// `data.context.cwd` of a "session.start": where current releases record the working folder.
template <typename Json>
std::optional<std::string> recorded_cwd(const Json& data) {
    const auto context = member(data, "context");
    if (!context) return std::nullopt;
    const auto cwd = member(*context, "cwd");
    if (!cwd || !cwd->is_string()) return std::nullopt;
    std::string text = string_of(*cwd);
    if (text.empty()) return std::nullopt;
    return text;
}

// A timestamp that does not parse becomes an absent time, so it costs the session its duration but
// never fails it.
std::optional<platform::UtcTime> instant(std::string_view text) {
    auto parsed = platform::parse_rfc3339(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

std::unexpected<std::string> read_failure(std::string_view error) {
    return std::unexpected(fmt::format("Failed to read session file: {}", error));
}

CopilotParsedSession parsed_session(std::string_view session_id, CopilotPlace place, const SessionStartData& start,
                                    std::string_view last_timestamp) {
    CopilotParsedSession session;
    session.session_id = std::string(session_id);
    session.project_name = std::move(place.project_name);
    session.project_path = std::move(place.project_path);
    session.start_time = instant(start.start_time);
    session.end_time = instant(last_timestamp);
    if (session.start_time && session.end_time) {
        // Needs both ends: a start at 10:00:00.000Z and a last event at 10:00:01.500Z give 1500.
        session.duration_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(*session.end_time - *session.start_time).count();
    }
    return session;
}

}  // namespace

// Accepts two layouts below the session folder: "abc.jsonl" and "abc/events.jsonl" both give
// "abc". The path is compared lexically, without touching the disk.
std::optional<std::string> copilot_session_id(const fs::path& file, const fs::path& session_state) {
    const fs::path relative = file.lexically_relative(session_state);
    std::vector<std::string> parts;
    for (const fs::path& part : relative) parts.push_back(part.string());
    std::string id;
    if (parts.size() == 1 && parts[0].ends_with(".jsonl")) {
        id = parts[0].substr(0, parts[0].size() - 6);
    } else if (parts.size() == 2 && parts[1] == "events.jsonl") {
        id = parts[0];
    } else {
        return std::nullopt;
    }
    // Names with a leading dot are refused, which also covers a file outside the folder:
    // "../events.jsonl" has two parts and would otherwise give the id "..".
    if (id.empty() || id.starts_with('.') || !platform::is_valid_utf8(id)) return std::nullopt;
    if (!platform::check_path_component(id, "session id")) return std::nullopt;
    return id;
}

Result<CopilotConfig> load_copilot_config() {
    const fs::path file = expand_tilde("~/.copilot/config.json");
    // Settings whose metadata cannot be read count as empty settings, not as an error; only a file
    // that is there and then fails to read or parse is one.
    if (!metadata_readable(file)) return CopilotConfig{};
    auto text = platform::read_utf8_file(file);
    if (!text) return fail(fmt::format("Failed to read copilot config: {}", text.error()));
    auto config = read_copilot_config(*text);
    if (!config) return fail(fmt::format("Failed to parse copilot config: {}", config.error()));
    return config;
}

// List order decides, not the longest fit: with "/work" listed before "/work/app", the path
// "/work/app/x" belongs to "/work". The folder is returned with its tilde expanded.
std::optional<ProjectMatch> match_trusted_folder(std::string_view path, std::span<const std::string> trusted_folders) {
    for (const std::string& trusted : trusted_folders) {
        std::string folder = expand_tilde(trusted);
        if (!folder_contains(folder, path)) continue;
        auto name = platform::last_path_component(folder);
        // A folder that fits but has no usable name is skipped, and a later one may still match.
        if (!name || name->empty() || !platform::is_valid_utf8(*name)) continue;
        // Braces evaluate from left to right, so the name is copied out before the folder is moved
        // from.
        return ProjectMatch{std::string(*name), std::move(folder)};
    }
    return std::nullopt;
}

// Goes through all the tool calls before any result, so a matching call late in the session
// outranks a result near its start. CopilotPlaceSearch keeps the same ranking while seeing each
// event once.
std::optional<ProjectMatch> find_copilot_project(std::span<const CopilotEvent> events,
                                                 std::span<const std::string> trusted_folders) {
    for (const CopilotEvent& event : events) {
        if (event.type != "tool.execution_start") continue;
        if (auto match = match_tool_call(event.data, trusted_folders)) return match;
    }
    for (const CopilotEvent& event : events) {
        if (event.type != "tool.execution_complete") continue;
        if (auto match = match_tool_result(event.data, trusted_folders)) return match;
    }
    return std::nullopt;
}

Result<CopilotParsedSession> parse_copilot_session(const fs::path& file, std::string_view session_id,
                                                   const CopilotWarning& warn) {
    CopilotEventsReader reader;
    if (auto opened = reader.open(file); !opened) return std::unexpected(std::move(opened.error()));
    auto config = load_copilot_config();
    const std::vector<std::string> no_folders;
    // Settings that fail to load do not fail the session; without folders, the place rests on the
    // recorded working folder alone. This pass moves the lines forward, and convert rewinds them.
    CopilotPlace place = reader.place(config ? config->trusted_folders : no_folders);
    std::string content;
    auto session = reader.convert(session_id, std::move(place), warn, [&](const CanonicalEntry& entry) {
        (void)append_transcript_line(content, entry);  // a line that cannot be written is dropped
    });
    if (session) session->content = std::move(content);
    return session;
}

CopilotPlaceSearch::CopilotPlaceSearch(std::span<const std::string> trusted_folders)
    : trusted_folders_(trusted_folders.begin(), trusted_folders.end()) {}

void CopilotPlaceSearch::see(const CopilotEvent& event) { see_event(event); }
void CopilotPlaceSearch::see(const FastCopilotEvent& event) { see_event(event); }

template <typename Event>
void CopilotPlaceSearch::see_event(const Event& event) {
    // Two optionals are nested here: the outer one tells that a "session.start" was seen, the
    // inner one whether it recorded a folder. So the first start settles the matter even when it
    // recorded none.
    if (event.type == "session.start" && !cwd_) cwd_.emplace(recorded_cwd(event.data));
    if (trusted_folders_.empty()) return;
    // The first match is kept and later calls are not examined, which keeps the result equal to
    // that of find_copilot_project.
    if (event.type == "tool.execution_start" && !by_call_) by_call_ = match_tool_call(event.data, trusted_folders_);
    if (event.type == "tool.execution_complete" && !by_result_) {
        by_result_ = match_tool_result(event.data, trusted_folders_);
    }
}

// Without folders the first "session.start" settles the place. With folders only a matching call
// does: a matching result leaves the search open, because a call further on would outrank it.
bool CopilotPlaceSearch::open() const { return trusted_folders_.empty() ? !cwd_ : !by_call_; }

CopilotPlace CopilotPlaceSearch::place() const {
    CopilotPlace place;
    // Ranks a matching call first, then a matching result, then the recorded folder. The last
    // gives a path but no project name.
    if (const auto& match = by_call_ ? by_call_ : by_result_) {
        place.project_name = match->name;
        place.project_path = match->folder;
    } else if (cwd_) {
        place.project_path = *cwd_;
    }
    return place;
}

struct CopilotEventsReader::Faults {
    std::optional<std::string> read;                           // the file cannot be read: it fails as a whole
    std::vector<std::pair<std::size_t, std::string>> skipped;  // the lines that do not parse: number, error
};

// How far a reading got: after the last line that ended with its line feed, or nothing once a last
// line without one went in (a longer line may yet take its place).
struct CopilotEventsReader::Progress {
    std::optional<std::uint64_t> resume_offset;
    // Lets a reading that resumes at the offset go on counting lines from the start of the file,
    // so the numbers in its reports stay right.
    std::size_t lines_before = 0;
};

// What a conversion carries from event to event.
struct CopilotEventsReader::Tally {
    // Counts events that were read, including those that then fail to convert.
    std::size_t events = 0;
    std::optional<Result<SessionStartData>> start;  // of the first "session.start"
    std::string last_timestamp;
};

Status CopilotEventsReader::check_size(const fs::path& file) {
    // Kept for `say`, which names the file in its reports.
    file_ = file;
    // The bound of a file read whole, whatever the length of its lines.
    std::error_code error;
    // A size that cannot be told is no fault here. A file of exactly the bound passes.
    if (const auto size = fs::file_size(file, error); !error && size > platform::longest_line()) {
        return read_failure(fmt::format("larger than {} bytes", platform::longest_line()));
    }
    return {};
}

Status CopilotEventsReader::open(const fs::path& file) {
    if (auto opened = lines_.open(file); !opened) return read_failure(opened.error());
    return check_size(file);
}

// The caller continues with convert_appended, which reads from this offset; `place` and `convert`
// rewind to the start.
Status CopilotEventsReader::open_at(const fs::path& file, const ResumePoint& point) {
    if (auto opened = lines_.open_at(file, point.offset, point.lines_before); !opened) {
        return read_failure(opened.error());
    }
    return check_size(file);
}

// Calls `visit(event, line)` on each event from where the lines stand, in order, the event read
// through simdjson where it can be and by the strict reader otherwise, until `visit` gives false.
// A line that does not parse is passed over; a last line without its line feed that does not parse
// is being written, and the reading ends before it.
template <typename Visit>
void CopilotEventsReader::read_events(Faults& faults, Progress& progress, Visit visit) {
    // Set before the first line, so a reading that finds nothing new still has a point to resume
    // from.
    progress = Progress{lines_.offset(), lines_.lines_read()};
    for (;;) {
        auto next = lines_.next();
        if (!next) {
            faults.read = std::move(next.error());
            return;
        }
        if (!*next) return;
        const SessionLine& read = **next;
        // Records a line as consumed. A line with its line feed moves the resume point past it;
        // one without clears the point, and it stays cleared for the rest of this reading. It runs
        // before `visit`, so the event that stops the reading is counted too.
        auto passed = [&] {
            if (read.unterminated) {
                progress.resume_offset.reset();
            } else if (progress.resume_offset) {
                progress = Progress{lines_.offset(), lines_.lines_read()};
            }
        };
        simdjson::padded_string_view line = read.text;
        if (auto parsed = parser_.parse(line); parsed) {
            // A line that parses but is refused here falls through to the strict reader with its
            // text unchanged.
            if (auto event = read_fast_copilot_event(*parsed)) {
                passed();
                if (!visit(*event, std::string_view(line))) return;
                continue;
            }
        } else if (auto repaired = lines_.repaired()) {
            // Only a line simdjson could not parse is exchanged for its repaired form, and both
            // the strict reader and `visit` then get that form.
            line = *repaired;
        }
        const std::string_view text(line);
        auto event = read_copilot_event(text);
        // Returns without calling `passed`, so the resume point stays before this line and a later
        // reading takes it up once it is complete.
        if (!event && read.unterminated) return;
        passed();
        if (!event) {
            // A damaged line that has its line feed is already recorded as consumed, so a resumed
            // reading does not report it again.
            faults.skipped.emplace_back(read.number, fmt::format("Failed to parse event line: {}", event.error()));
            continue;
        }
        if (!visit(*event, text)) return;
    }
}

CopilotPlace CopilotEventsReader::place(std::span<const std::string> trusted_folders) {
    CopilotPlaceSearch search(trusted_folders);
    // Faults met here are dropped, because the conversion goes over the same lines and reports
    // them.
    Faults faults;
    Progress progress;
    if (!lines_.rewind()) return search.place();  // the conversion names the fault
    read_events(faults, progress, [&](const auto& event, std::string_view) {
        search.see(event);
        // Ends the pass as soon as no later event can change the place.
        return search.open();
    });
    return search.place();
}

// Converts the events from where the lines stand, each for `place`, carrying `tally` on and
// showing each to `search` while it is open. The warnings of events that do not convert are
// gathered in `warnings`.
void CopilotEventsReader::convert_events(std::string_view session_id, const CopilotPlace& place,
                                         CopilotPlaceSearch* search, Tally& tally, Faults& faults, Progress& progress,
                                         std::vector<std::string>& warnings, const EntrySink& line) {
    // An event that does not convert costs only its own entry: it becomes a warning and the
    // reading goes on.
    auto converted = [&](Result<CanonicalEntry> entry) {
        if (entry) line(*entry);
        else warnings.push_back(fmt::format("Warning: Failed to convert event: {}\n", entry.error()));
    };
    read_events(faults, progress, [&](const auto& event, std::string_view text) {
        // The visitor is compiled once for each form of event; this tells which one it was given.
        constexpr bool strict = std::is_same_v<std::remove_cvref_t<decltype(event)>, CopilotEvent>;
        if (search && search->open()) search->see(event);
        ++tally.events;
        // Copied into a string, because a fast event's texts are gone when the parser reads its
        // next line.
        tally.last_timestamp = event.timestamp;
        // Only the first start is decoded. If that fails, the error is held and a later start does
        // not replace it.
        if (event.type == "session.start" && !tally.start) {
            if constexpr (strict) {
                tally.start = read_session_start_data(event.data);
            } else {
                // Its data is decoded as the strict reader holds it; once a file.
                auto owned = read_copilot_event(text);
                if (owned) tally.start = read_session_start_data(owned->data);
                else tally.start = std::unexpected(std::move(owned.error()));
            }
        }
        if constexpr (strict) {
            converted(convert_copilot_event(event, session_id, place.project_path));
        } else if (auto entry = convert_fast_copilot_event(event, session_id, place.project_path)) {
            // When the fast conversion gives nothing, the same text is read again strictly and
            // converted in its owned form, so the event is neither lost nor converted twice.
            converted(std::move(*entry));
        } else if (auto owned = read_copilot_event(text)) {
            converted(convert_copilot_event(*owned, session_id, place.project_path));
        }
        return true;
    });
}

// The faults that fail a whole session, the earliest cause first: an unreadable file would also
// show as having no events or no start. Once this succeeds, tally.start holds a value, and callers
// rely on that when they dereference it twice.
Status CopilotEventsReader::check_ending(const Tally& tally, const Faults& faults) const {
    if (faults.read) return read_failure(*faults.read);
    if (tally.events == 0) return fail("No events found in session file");
    if (!tally.start) return fail("No session.start event found");
    if (!*tally.start) return fail(fmt::format("Failed to parse session.start data: {}", tally.start->error()));
    return {};
}

// A line passed over is logged where damaged lines are looked for, the first time only.
void CopilotEventsReader::say(const Faults& faults, std::vector<std::string> warnings, const CopilotWarning& warn) const {
    for (const auto& [number, error] : faults.skipped) {
        if (first_report_of_line(file_, number, error)) {
            write_provider_log_or_print(provider_id::github_copilot, "WARN", bad_line_message(file_, number, error));
        }
    }
    for (std::string& warning : warnings) {
        if (warn) warn(std::move(warning));
        else std::fputs(warning.c_str(), stderr);
    }
}

Result<CopilotParsedSession> CopilotEventsReader::convert(std::string_view session_id, CopilotPlace place,
                                                          const CopilotWarning& warn, const EntrySink& line) {
    Progress progress;
    Tally tally;
    // No search is passed and the progress is dropped, as this conversion is not meant to be
    // resumed.
    return convert_whole(session_id, std::move(place), warn, line, nullptr, progress, tally);
}

Result<CopilotParsedSession> CopilotEventsReader::convert(std::string_view session_id, CopilotPlace place,
                                                          const CopilotWarning& warn, const EntrySink& line,
                                                          std::span<const std::string> trusted_folders,
                                                          std::optional<CopilotResume>& resume) {
    // Cleared first, so the caller finds a resume point only if this very conversion earned one.
    resume.reset();
    // The place is searched again among the events converted: lines appended since it was found
    // may move the session, and the copy is then followed no further.
    CopilotPlaceSearch search(trusted_folders);
    // Copied before `place` is moved into the conversion, to compare with what the search finds.
    const CopilotPlace converted_for = place;
    Progress progress;
    Tally tally;
    auto session = convert_whole(session_id, std::move(place), warn, line, &search, progress, tally);
    // An unended last line has already been converted and may still grow, and a changed place
    // would make the entries written so far wrong. In either case the session is still returned,
    // only without a resume point.
    if (session && progress.resume_offset && search.place() == converted_for) {
        if (auto point = mark_resume_point(lines_.descriptor(), *progress.resume_offset, progress.lines_before)) {
            resume.emplace(CopilotResume{*point, std::move(search), converted_for, **tally.start,
                                         std::move(tally.last_timestamp)});
        }
    }
    return session;
}

Result<CopilotParsedSession> CopilotEventsReader::convert_whole(std::string_view session_id, CopilotPlace place,
                                                                const CopilotWarning& warn, const EntrySink& line,
                                                                CopilotPlaceSearch* search, Progress& progress,
                                                                Tally& tally) {
    Faults faults;
    std::vector<std::string> warnings;
    // A failed rewind is stored as a read fault, so check_ending words it like any other failure
    // to read.
    if (auto rewound = lines_.rewind(); !rewound) faults.read = std::move(rewound.error());
    else convert_events(session_id, place, search, tally, faults, progress, warnings, line);
    if (auto ended = check_ending(tally, faults); !ended) return std::unexpected(std::move(ended.error()));
    // Comes after the check, so a session that fails as a whole reports its one error and none of
    // its lines.
    say(faults, std::move(warnings), warn);
    return parsed_session(session_id, std::move(place), **tally.start, tally.last_timestamp);
}

// Goes on from where the lines stand without rewinding, so open_at must have been called with the
// resume point first. On failure `resume` is unchanged, but entries already handed to `line` are
// not taken back.
Result<CopilotParsedSession> CopilotEventsReader::convert_appended(std::string_view session_id,
                                                                   std::span<const std::string> trusted_folders,
                                                                   CopilotResume& resume, const CopilotWarning& warn,
                                                                   const EntrySink& line) {
    // The stored search and place were worked out from the old folders, so other folders, or the
    // same in another order, need a whole conversion.
    if (!std::ranges::equal(trusted_folders, resume.search.trusted_folders())) {
        return fail("the trusted folders changed");
    }
    Faults faults;
    Progress progress;
    // The 1 stands for the events converted earlier, so check_ending accepts a reading that finds
    // nothing new. The start is already present, so a "session.start" among the new lines is not
    // decoded.
    Tally tally{1, resume.start, resume.last_timestamp};
    std::vector<std::string> warnings;
    // Works on a copy, because the checks below can still refuse the reading.
    CopilotPlaceSearch search = resume.search;
    convert_events(session_id, resume.place, &search, tally, faults, progress, warnings, line);
    if (auto ended = check_ending(tally, faults); !ended) return std::unexpected(std::move(ended.error()));
    // Everything written earlier was converted for resume.place, so a new place cannot be applied
    // to the appended lines alone.
    if (search.place() != resume.place) return fail("the session moves to another place");
    if (!progress.resume_offset) return fail("the last line is not ended");
    auto point = mark_resume_point(lines_.descriptor(), *progress.resume_offset, progress.lines_before);
    if (!point) return std::unexpected(std::move(point.error()));
    say(faults, std::move(warnings), warn);
    // Changed only now that nothing more can fail, so point, search and timestamp move forward
    // together.
    resume.point = *point;
    resume.search = std::move(search);
    resume.last_timestamp = tally.last_timestamp;
    // Describes the whole session, not just the new part: the time runs from the original start to
    // the newest event, or to the earlier last one if none was added.
    return parsed_session(session_id, resume.place, resume.start, resume.last_timestamp);
}

}  // namespace sessalink::providers::copilot
