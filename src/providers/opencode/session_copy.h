#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "providers/opencode/aggregation.h"
#include "providers/opencode/record_reader.h"

namespace sessalink::providers::opencode {

struct OpenCodeSessionCopy {
    OpenCodeParsedSession session;  // without its intermediate `content`
    std::filesystem::path path;     // the canonical copy
    std::size_t bytes = 0;          // the length of its text
};

struct OpenCodeSessionCopyError {
    enum class Step { aggregate, convert, cache_path, write } step;
    std::string error;  // the failing step's own message
};

// Whether every tool input of the entry survives its transcript line: an entry that does not
// takes the way through the intermediate transcript, which names what fails.
bool fits_transcript_lines(const OpenCodeJsonLEntry& entry);

// What one thread reuses from copy to copy.
struct OpenCodeCopyBuffers {
    OpenCodeRecordReader reader;
    std::string lines;  // the copy's write buffer
};

// Rebuilds one session's canonical copy from the storage tree: aggregation, conversion, and the
// copy filed under the first working directory of its lines, replaced whole and atomically.
std::expected<OpenCodeSessionCopy, OpenCodeSessionCopyError> write_opencode_session_copy(
    const std::filesystem::path& storage, std::string_view session_id);

// The same copy, left staged so that a batch of copies can be made durable together; the error's
// step is `write` when the copy cannot be written.
struct StagedOpenCodeSessionCopy {
    OpenCodeSessionCopy copy;
    platform::StagedFile file;
};
std::expected<StagedOpenCodeSessionCopy, OpenCodeSessionCopyError> stage_opencode_session_copy(
    const std::filesystem::path& storage, std::string_view session_id, OpenCodeCopyBuffers& buffers);

}  // namespace sessalink::providers::opencode
