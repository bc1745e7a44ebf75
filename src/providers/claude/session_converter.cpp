/*
 * Turns a Claude Code session file into its canonical copy, by way of one shared loop,
 * `write_copy`, that reads a line, parses it, converts it, stamps it with the session id and hands
 * it to an output. The entry points differ in what surrounds that loop: `convert` commits the
 * result, `convert_staged` leaves it staged, and `convert_growing` tries to add just the appended
 * lines before it falls back to a whole conversion. For that, `Progress` carries out of the loop
 * how far the input was consumed and which sub-agent files were looked for, and this becomes the
 * state of the next call. The parser, line readers and text buffers are members used again by each
 * conversion, so one converter must not run two conversions at once.
 */
#include "providers/claude/session_converter.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/provider_ids.h"
#include "logs/logging.h"
#include "platform/path_component.h"
#include "providers/claude/converter.h"
#include "providers/common/appended_lines.h"
#include "providers/common/cache_path.h"
#include "providers/common/copy_writer.h"

namespace sessalink::providers::claude {
namespace fs = std::filesystem;

namespace {


// `read_failure` is set only where opening, rewinding or reading the session file fails; errors
// about ids, paths or writing the copy leave it false.
std::unexpected<SessionConversionError> conversion_error(std::string message, bool read_failure = false) {
    return std::unexpected(SessionConversionError{read_failure, std::move(message)});
}

bool valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

// An agent id names a file, never a path.
bool usable_agent_id(std::string_view id) {
    // The explicit length 4 keeps the NUL in the set, since a view built from the bare literal
    // would end before it. An id such as "a/b" is refused, while an empty one passes and gives the
    // file name "agent-.jsonl".
    return id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// A copy: the entry's document may go before the sub-agent is merged.
std::optional<std::string> sub_agent_of(const ClaudeEntry& entry) {
    if (!entry.tool_use_result) return std::nullopt;
    simdjson::dom::object object;
    if (entry.tool_use_result->get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    std::optional<std::string_view> agent;
    for (simdjson::dom::key_value_pair field : object) {  // a repeated key: the last one stands
        if (field.key != "agentId") continue;
        std::string_view text;
        // A last value that is not a string also clears an earlier good one:
        // `{"agentId":"a","agentId":7}` names no agent.
        agent = field.value.get_string().get(text) == simdjson::SUCCESS ? std::optional(text) : std::nullopt;
    }
    if (!agent || !usable_agent_id(*agent)) return std::nullopt;
    return std::string(*agent);
}

// Older versions write a sub-agent's transcript beside the session file, current ones into
// "<session>/subagents/"; the first of the two that exists is merged.
std::optional<fs::path> sub_agent_file(const fs::path& session_file, std::string_view agent_id) {
    // For "/p/s1.jsonl" and the id "7", this tries "/p/agent-7.jsonl" and then
    // "/p/s1/subagents/agent-7.jsonl".
    const std::string name = fmt::format("agent-{}.jsonl", agent_id);
    const fs::path beside = session_file.parent_path() / name;
    const fs::path nested = session_file.parent_path() / session_file.stem() / "subagents" / name;
    for (const fs::path& file : {beside, nested}) {
        // With the error-code form, a path that cannot be checked counts as absent instead of
        // throwing out of the conversion.
        std::error_code error;
        if (fs::exists(file, error)) return file;
    }
    return std::nullopt;
}

// Records which file the id leads to now and what identifies its content. When no file is found or
// `stat` fails, the numeric fields keep their zeros, so two such lookups of the same path compare
// equal.
SubAgentLookup look_up_sub_agent(const fs::path& session_file, std::string_view agent_id) {
    SubAgentLookup lookup{std::string(agent_id), sub_agent_file(session_file, agent_id)};
    struct stat info {};
    if (lookup.file && ::stat(lookup.file->c_str(), &info) == 0) {
        lookup.device = info.st_dev;
        lookup.inode = info.st_ino;
        lookup.size = static_cast<std::uint64_t>(info.st_size);
        // Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns give
        // 2'000'000'005.
        lookup.modified_ns = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
    }
    return lookup;
}

// Repeats the whole search rather than checking the old path, so it also notices a transcript that
// has appeared since, or one beside the session that now takes precedence over the nested one.
bool unchanged(const SubAgentLookup& lookup, const fs::path& session_file) {
    const SubAgentLookup now = look_up_sub_agent(session_file, lookup.agent_id);
    return now.file == lookup.file && now.device == lookup.device && now.inode == lookup.inode &&
           now.size == lookup.size && now.modified_ns == lookup.modified_ns;
}

}  // namespace

struct ClaudeSessionConverter::Progress {
    // After the last line that ended with its line feed; nothing when a last line without one
    // went into the copy, which a longer line may yet replace.
    std::optional<std::uint64_t> resume_offset;
    // Lines read up to `resume_offset`. The two are moved together, so that a resumed conversion
    // goes on counting where this one stopped.
    std::size_t lines_before = 0;
    // Holds lookups that found nothing as well, because a transcript that turns up later changes
    // the copy too.
    std::vector<SubAgentLookup> sub_agents;
};

ClaudeSessionConverter::ClaudeSessionConverter(ConversionLog log) : log_(std::move(log)) {}

// Declared first in each conversion, so its destructor runs on every return path and after the
// output and progress are gone. It closes the converter's own readers, not a reader passed in by
// the caller of `convert_staged`.
struct ClaudeSessionConverter::Shrinker {
    ClaudeSessionConverter& converter;
    ~Shrinker() {
        converter.parser_.shrink();
        converter.session_lines_.close();
        converter.agent_lines_.close();
    }
};

void ClaudeSessionConverter::log(std::string_view level, std::string message) {
    if (log_) log_(level, std::move(message));
    else write_provider_log_or_print(provider_id::claude_code, level, message);
}

std::expected<fs::path, SessionConversionError> ClaudeSessionConverter::convert(const fs::path& session_file,
                                                                                std::string_view session_id,
                                                                                std::optional<std::string> cwd) {
    const Shrinker shrinker{*this};
    if (auto opened = session_lines_.open(session_file); !opened) return conversion_error(opened.error(), true);
    CopyWriter output(pending_);
    Progress progress;
    auto target = write_copy(session_lines_, session_file, session_id, cwd, output, progress);
    if (!target) return std::unexpected(std::move(target.error()));
    // Reached only after the whole input went through `write_copy`; an earlier return leaves the
    // output uncommitted.
    if (auto committed = output.commit(*target); !committed) return conversion_error(committed.error());
    return *target;
}

// An error from `convert_appended` is dropped here on purpose: it only means that the short way
// was not possible, and the whole conversion then gives the result the caller sees.
std::expected<fs::path, SessionConversionError> ClaudeSessionConverter::convert_growing(
    const fs::path& session_file, std::string_view session_id, std::optional<ClaudeResumeState>& state) {
    // The session file is checked first, so the sub-agent files are looked up again only when
    // resuming is still possible. One changed lookup is enough to convert whole, since its lines
    // lie in the middle of the copy and cannot be corrected by appending.
    if (state && can_resume(state->resume, session_file) &&
        std::ranges::all_of(state->sub_agents,
                            [&](const SubAgentLookup& lookup) { return unchanged(lookup, session_file); })) {
        if (auto appended = convert_appended(session_file, session_id, *state)) return appended;
    }
    // The old state describes a copy that is about to be replaced, so it must not outlive this
    // point even if the whole conversion fails.
    state.reset();
    return convert_whole(session_file, session_id, state);
}

std::expected<fs::path, SessionConversionError> ClaudeSessionConverter::convert_whole(
    const fs::path& session_file, std::string_view session_id, std::optional<ClaudeResumeState>& state) {
    const Shrinker shrinker{*this};
    if (auto opened = session_lines_.open(session_file); !opened) return conversion_error(opened.error(), true);
    CopyWriter output(pending_, true);
    Progress progress;
    // Starts empty, so the entries decide it; the value found is kept in the state for later
    // appended lines, which need not name it again.
    std::optional<std::string> cwd;
    auto target = write_copy(session_lines_, session_file, session_id, cwd, output, progress);
    if (!target) return std::unexpected(std::move(target.error()));
    std::optional<ResumePoint> resume;
    if (progress.resume_offset) {
        // Failing to mark the point is no error: the copy is still committed, and the next call
        // converts whole because `state` stays empty.
        if (auto marked = mark_resume_point(session_lines_.descriptor(), *progress.resume_offset, progress.lines_before)) {
            resume = *marked;
        }
    }
    if (auto committed = output.commit(*target); !committed) return conversion_error(committed.error());
    if (resume) {
        // Done after the commit, when the copy is in place at `*target`. If it cannot be adopted,
        // the conversion still succeeds but leaves no state.
        if (auto copy = GrowingCopy::adopt(*target, CopyFile{{}, output.device(), output.inode(), output.size()},
                                           output.take_twin())) {
            state.emplace(ClaudeResumeState{*resume, std::move(cwd), std::move(progress.sub_agents), std::move(*copy)});
        }
    }
    return *target;
}

// Fails, leaving the copy as it was, whenever the result might differ from a whole conversion;
// the caller then converts whole.
std::expected<fs::path, SessionConversionError> ClaudeSessionConverter::convert_appended(const fs::path& session_file,
                                                                                         std::string_view session_id,
                                                                                         ClaudeResumeState& state) {
    const Shrinker shrinker{*this};
    if (auto opened = session_lines_.open_at(session_file, state.resume.offset, state.resume.lines_before); !opened) {
        return conversion_error(opened.error(), true);
    }
    AppendedLines output(appended_, state.copy.size() == 0);
    Progress progress;
    // Works on a copy, as `state` is changed only once the append has succeeded.
    std::optional<std::string> cwd = state.cwd;
    auto target = write_copy(session_lines_, session_file, session_id, cwd, output, progress);
    if (!target) return std::unexpected(std::move(target.error()));
    // The path depends on `cwd`, so when the earlier lines named none and an appended one does,
    // the copy may belong elsewhere, and adding to the old one would be wrong.
    if (*target != state.copy.target()) return conversion_error("the copy moves to another folder");
    // A line that parsed without its line feed may still grow, and text once appended to the copy
    // could not be replaced.
    if (!progress.resume_offset) return conversion_error("the last line is not ended");
    // Marked before the append, so that a failure here leaves the copy untouched.
    auto resume = mark_resume_point(session_lines_.descriptor(), *progress.resume_offset, progress.lines_before);
    if (!resume) return conversion_error(resume.error());
    if (!appended_.empty()) {
        if (auto added = state.copy.append(appended_); !added) return conversion_error(added.error());
    }
    // A buffer that grew beyond 1 MiB (1 << 20 bytes) is given back; a smaller one is kept for the
    // next call.
    if (appended_.capacity() > (1 << 20)) appended_ = std::string();
    state.resume = *resume;
    state.cwd = std::move(cwd);
    // Added to the earlier lookups, not put in their place: the transcripts merged before are
    // still part of the copy and must be checked next time.
    std::ranges::move(progress.sub_agents, std::back_inserter(state.sub_agents));
    return *target;
}

std::expected<StagedCopy, SessionConversionError> ClaudeSessionConverter::convert_staged(SessionLines& session_lines,
                                                                                         const fs::path& session_file,
                                                                                         std::string_view session_id,
                                                                                         std::optional<std::string> cwd) {
    const Shrinker shrinker{*this};
    // The caller has already read from this reader, so without the rewind the first lines would be
    // missing from the copy.
    if (auto rewound = session_lines.rewind(); !rewound) return conversion_error(rewound.error(), true);
    CopyWriter output(pending_);
    Progress progress;
    auto target = write_copy(session_lines, session_file, session_id, cwd, output, progress);
    if (!target) return std::unexpected(std::move(target.error()));
    auto staged = output.stage(*target);
    if (!staged) return conversion_error(staged.error());
    return StagedCopy{std::move(*staged), output.size()};
}

// `Output` is a `CopyWriter` for whole copies or an `AppendedLines` for added ones. A line that
// cannot be parsed or converted is passed over, while a failure to read the session or to write
// the output ends the conversion. The caller's `cwd` is filled in when it was empty.
template <typename Output>
std::expected<fs::path, SessionConversionError> ClaudeSessionConverter::write_copy(SessionLines& session_lines,
                                                                                   const fs::path& session_file,
                                                                                   std::string_view session_id,
                                                                                   std::optional<std::string>& cwd,
                                                                                   Output& output, Progress& progress) {
    if (session_file.parent_path().empty()) return conversion_error("Source file has no parent directory");
    // Checked before any work: the id names the copy's file.
    if (auto checked = platform::check_path_component(session_id, "session id"); !checked) {
        return conversion_error(checked.error());
    }
    if (auto opened = output.open(provider_id::claude_code); !opened) return conversion_error(opened.error());

    // Set before the loop so that an input with no further lines resumes where it began.
    progress.resume_offset = session_lines.offset();
    progress.lines_before = session_lines.lines_read();
    for (;;) {
        auto next = session_lines.next();
        if (!next) return conversion_error(next.error(), true);
        if (!*next) break;
        const SessionLine& read = **next;
        auto entry = parser_.parse(read.text);
        if (!entry) {
            if (auto repaired = session_lines.repaired()) entry = parser_.parse(*repaired);
        }
        if (!entry && read.unterminated) break;  // still being written
        session_lines.release_long_line();       // the entry's texts are the parser's own
        // A conversion may go on after a line only once its line feed shows that it is whole.
        if (read.unterminated) {
            progress.resume_offset.reset();
        } else if (progress.resume_offset) {
            progress.resume_offset = session_lines.offset();
            progress.lines_before = session_lines.lines_read();
        }
        if (!entry) {
            if (!parser_.kind_not_taken().empty()) {
                note_kind_not_taken(session_file, read.number, parser_.kind_not_taken());
            } else if (first_report_of_line(session_file, read.number, entry.error())) {
                log("WARN",
                    fmt::format("Failed to parse line {} of {}: {}", read.number, session_file.string(), entry.error()));
            }
            continue;
        }
        // Taken before the conversion, so an entry that yields no line of its own can still decide
        // the directory.
        if (!cwd && entry->cwd) cwd = std::string(*entry->cwd);
        auto line = convert_claude_entry(*entry);
        if (!line) {
            log("DEBUG", fmt::format("Failed to convert line {}: {}", read.number, line.error()));
            continue;
        }
        // The entry has no counterpart in the copy. Skipping it here also skips any sub-agent it
        // names.
        if (!*line) continue;
        (*line)->session_id = session_id;
        // Must be read before `shrink` and before the merge, which parses other lines with the
        // same parser; `entry` is not to be used after either.
        const std::optional<std::string> agent_id = sub_agent_of(*entry);
        if (auto written = output.append(**line); !written) return conversion_error(written.error());
        parser_.shrink();  // a huge line's document goes once its copy is written

        if (agent_id) {
            if (auto merged = merge_sub_agent(session_file, *agent_id, session_id, output, progress); !merged) {
                return conversion_error(merged.error());
            }
        }
    }

    // Only known at the end, because any entry may have been the first to bring `cwd`.
    auto target = canonical_cache_path(provider_id::claude_code, cwd, session_id);
    if (!target) return conversion_error(target.error());
    return *target;
}

// Records of kinds that are not converted are no damage: one line per file says they are passed over.
void ClaudeSessionConverter::note_kind_not_taken(const fs::path& session_file, std::size_t number, std::string_view kind) {
    // Zero is passed in place of a line number, so the report counts for the file, whichever line
    // comes first.
    if (!first_report_of_line(session_file, 0, "kinds not converted")) return;
    log("DEBUG", fmt::format("Passing over records of kinds not converted in {}, the first `{}` at line {}",
                             session_file.string(), kind, number));
}

// A sub-agent's transcript is merged whole or not at all when it cannot be read as text; a
// line of it that cannot be used is dropped alone, without a log line. Fails only when the copy
// cannot be written.
template <typename Output>
Status ClaudeSessionConverter::merge_sub_agent(const fs::path& session_file, std::string_view agent_id,
                                               std::string_view session_id, Output& output, Progress& progress) {
    // Recorded before the file is read, so that a change made during the merge shows up as a
    // difference at the next check.
    progress.sub_agents.push_back(look_up_sub_agent(session_file, agent_id));
    const auto& found = progress.sub_agents.back().file;
    if (!found) return {};
    const fs::path file = *found;
    // A transcript that cannot be opened counts as success with nothing merged; the session's own
    // lines are still converted.
    if (!agent_lines_.open(file)) return {};
    for (;;) {  // first pass: the whole file must be readable UTF-8
        auto next = agent_lines_.next();
        if (!next) return {};
        if (!*next) break;
        if (!valid_utf8(std::string_view((*next)->data(), (*next)->size()))) return {};
    }
    // Opened again to start from the first line, now that the check has read to the end.
    if (!agent_lines_.open(file)) return {};
    for (;;) {
        auto next = agent_lines_.next();
        if (!next || !*next) return {};
        if (platform::is_blank(std::string_view((*next)->data(), (*next)->size()))) continue;
        // Unlike the session's lines, these are not tried again in repaired form, and a sub-agent
        // named in them is not followed, so merging goes one level deep.
        auto entry = parser_.parse(**next);
        if (!entry) continue;
        auto line = convert_claude_entry(*entry);
        if (!line || !*line) continue;
        (*line)->session_id = session_id;
        // A line the output does not take is dropped alone, whereas a failed flush is an error of
        // the copy itself and ends the conversion.
        if (!output.add(**line)) continue;
        if (auto flushed = output.flush_when_full(); !flushed) return flushed;
    }
}

// For a single conversion: the converter and its buffers last for this call, and log lines take
// the default way. Callers with many files gain by keeping one `ClaudeSessionConverter`.
std::expected<fs::path, SessionConversionError> convert_claude_session(const fs::path& session_file,
                                                                       std::string_view session_id,
                                                                       std::optional<std::string> cwd) {
    ClaudeSessionConverter converter;
    return converter.convert(session_file, session_id, std::move(cwd));
}

}  // namespace sessalink::providers::claude
