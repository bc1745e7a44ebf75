#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "canonical/canonical_entry.h"
#include "platform/atomic_file.h"
#include "providers/gemini/parser.h"

namespace sessalink::providers::gemini {

struct GeminiConversionError {
    std::string message;               // what the callers report
    std::optional<std::string> cause;  // the underlying error, where there is one
};

// The message line of one chat message, without session id, working directory or thoughts metadata.
CanonicalEntry convert_gemini_message(const GeminiMessage& message);

// Converts a whole chat file into its canonical copy, filed under `session_id` (the lines carry the
// file's own `sessionId`), and gives the copy's path. The copy is replaced as a whole or, on any
// failure, left as it was.
std::expected<std::filesystem::path, GeminiConversionError> convert_gemini_session(const std::filesystem::path& chat_file,
                                                                                   std::string_view session_id);

// A session's canonical copy written in full but not yet in place (see
// `platform::commit_staged_files`); `size` is its length in bytes.
struct StagedGeminiCopy {
    platform::StagedFile file;
    std::uint64_t size = 0;
};

// The conversion of a chat already read, filed under `cwd` (what `session_project_dir` gives for
// it), with the copy left staged so that a batch of copies can be made durable together.
// `buffer` is reused from session to session.
std::expected<StagedGeminiCopy, GeminiConversionError> stage_gemini_copy(const GeminiSession& session,
                                                                         std::string_view session_id,
                                                                         const std::optional<std::string>& cwd,
                                                                         std::string& buffer);

}  // namespace sessalink::providers::gemini
