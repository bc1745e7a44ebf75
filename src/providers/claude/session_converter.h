#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canonical/canonical_entry.h"
#include "platform/atomic_file.h"
#include "platform/line_reader.h"
#include "platform/result.h"
#include "providers/claude/entry.h"
#include "providers/common/copy_writer.h"
#include "providers/common/growing_copy.h"
#include "providers/common/resume_point.h"
#include "providers/common/session_lines.h"

namespace sessalink::providers::claude {

struct SessionConversionError {
    bool read_failure = false;  // the session file itself could not be read as UTF-8 text
    std::string message;
};

// Where the conversion's log lines go: (level, message). The default writes them to the
// "claude-code" log.
using ConversionLog = std::function<void(std::string_view level, std::string message)>;

// A copy written in full but not yet in place (see `platform::commit_staged_files`); `size` is
// its length in bytes.
struct StagedCopy {
    platform::StagedFile file;
    std::uint64_t size = 0;
};

// A sub-agent transcript a conversion looked for, as it was then (no file: not found). Its change
// changes the copy before the point where a conversion of the grown session would go on.
struct SubAgentLookup {
    std::string agent_id;
    std::optional<std::filesystem::path> file;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
};

// What converting a session file leaves for converting it again once lines were appended.
struct ClaudeResumeState {
    ResumePoint resume;
    std::optional<std::string> cwd;
    std::vector<SubAgentLookup> sub_agents;
    GrowingCopy copy;
};

// Converts whole session files into canonical copies, merging each sub-agent transcript
// ("agent-{id}.jsonl" beside the session, or in "{session}/subagents/") right after the
// entry that names it. Streams every file through reused buffers; the copy is written to a
// temporary file and renamed into place, so an error leaves an earlier copy as it was. One
// converter per thread.
class ClaudeSessionConverter {
public:
    explicit ClaudeSessionConverter(ConversionLog log = {});

    // Gives the canonical copy's path. Every line carries `session_id`; `cwd`, when given,
    // is the session's working directory, else the first entry with one decides it.
    std::expected<std::filesystem::path, SessionConversionError> convert(const std::filesystem::path& session_file,
                                                                         std::string_view session_id,
                                                                         std::optional<std::string> cwd);

    // The same conversion, but the copy is left staged, so that a batch of copies can be made
    // durable together. `session_lines` is open on `session_file` (the caller has read its head
    // through it); the conversion starts again from its first line.
    std::expected<StagedCopy, SessionConversionError> convert_staged(SessionLines& session_lines,
                                                                     const std::filesystem::path& session_file,
                                                                     std::string_view session_id,
                                                                     std::optional<std::string> cwd);

    // The same copy, for a watcher that converts the file again on every change: when the file
    // only grew since the conversion `state` holds, only the appended lines are converted and
    // added to the copy; else, or when that fails, the file is converted whole. `state` is left
    // for the next call, or emptied when the copy could not be followed.
    std::expected<std::filesystem::path, SessionConversionError> convert_growing(
        const std::filesystem::path& session_file, std::string_view session_id, std::optional<ClaudeResumeState>& state);

private:
    // Gives back, when a conversion ends, what a long line made the converter take.
    struct Shrinker;
    // Where a conversion ended and what it looked at on the way.
    struct Progress;

    // Writes the copy of the lines of `session_file` into `output`; gives the path it belongs at.
    template <typename Output>
    std::expected<std::filesystem::path, SessionConversionError> write_copy(SessionLines& session_lines,
                                                                            const std::filesystem::path& session_file,
                                                                            std::string_view session_id,
                                                                            std::optional<std::string>& cwd,
                                                                            Output& output, Progress& progress);

    std::expected<std::filesystem::path, SessionConversionError> convert_appended(
        const std::filesystem::path& session_file, std::string_view session_id, ClaudeResumeState& state);
    std::expected<std::filesystem::path, SessionConversionError> convert_whole(const std::filesystem::path& session_file,
                                                                               std::string_view session_id,
                                                                               std::optional<ClaudeResumeState>& state);

    void log(std::string_view level, std::string message);
    void note_kind_not_taken(const std::filesystem::path& session_file, std::size_t number, std::string_view kind);
    template <typename Output>
    Status merge_sub_agent(const std::filesystem::path& session_file, std::string_view agent_id,
                           std::string_view session_id, Output& output, Progress& progress);

    ConversionLog log_;
    ClaudeEntryParser parser_;
    SessionLines session_lines_;
    platform::LineReader agent_lines_;
    std::string pending_;
    std::string appended_;
};

std::expected<std::filesystem::path, SessionConversionError> convert_claude_session(
    const std::filesystem::path& session_file, std::string_view session_id, std::optional<std::string> cwd);

}  // namespace sessalink::providers::claude
