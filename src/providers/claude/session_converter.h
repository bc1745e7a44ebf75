#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/line_reader.h"
#include "platform/result.h"
#include "providers/claude/entry.h"
#include "providers/common/copy_writer.h"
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

private:
    // Gives back, when a conversion ends, what a long line made the converter take.
    struct Shrinker;

    // Writes the copy of the lines of `session_file` into `output`; gives the path it belongs at.
    std::expected<std::filesystem::path, SessionConversionError> write_copy(SessionLines& session_lines,
                                                                            const std::filesystem::path& session_file,
                                                                            std::string_view session_id,
                                                                            std::optional<std::string> cwd,
                                                                            CopyWriter& output);

    void log(std::string_view level, std::string message);
    Status merge_sub_agent(const std::filesystem::path& session_file, std::string_view agent_id,
                           std::string_view session_id, CopyWriter& output);

    ConversionLog log_;
    ClaudeEntryParser parser_;
    SessionLines session_lines_;
    platform::LineReader agent_lines_;
    std::string pending_;
};

std::expected<std::filesystem::path, SessionConversionError> convert_claude_session(
    const std::filesystem::path& session_file, std::string_view session_id, std::optional<std::string> cwd);

}  // namespace sessalink::providers::claude
