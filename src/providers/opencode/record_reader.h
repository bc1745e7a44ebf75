#pragma once

// Message and part files read with one reused buffer and parser: simdjson reads the usual shapes
// straight into records, and any text it is unsure of goes to the strict reader, which gives the
// same record or names the error.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "canonical/canonical_entry.h"
#include "platform/json_fast.h"
#include "platform/result.h"
#include "providers/opencode/part.h"
#include "providers/opencode/storage.h"

namespace sessalink::providers::opencode {

// A tool input nests at most this deep (a scalar 0, `{}` 1), so that the transcript line that
// carries it stays within the reader's nesting limit.
inline constexpr std::size_t kDeepestToolInput = 123;

// What a transcript takes from one part file: the part, its tool call's input held apart (as
// written JSON text when simdjson read it). The part's own `state.input` and `state.metadata` and
// its `source` are left null: no transcript reads them.
struct OpenCodePartContent {
    OpenCodePart part;
    FreeFormJson tool_input;  // null when the call had none; a text one is never deeper than kDeepestToolInput
};

OpenCodePartContent part_content(OpenCodePart part);

// Whether the input's line can be read back: a parsed (nlohmann) input is measured here.
bool fits_transcript_line(const FreeFormJson& input);

// One per thread. Reads every record file of a folder ("*.json", in listing order; a missing
// folder holds none) and fails with the first error: "Failed to read message directory: …",
// "Failed to read part file: …", "Failed to parse part JSON: …" (the strict reader's texts).
class OpenCodeRecordReader {
public:
    Result<std::vector<OpenCodeMessage>> messages(const std::filesystem::path& folder);
    Result<std::vector<OpenCodePartContent>> parts(const std::filesystem::path& folder);

private:
    template <typename Record, typename Fast, typename Strict>
    Result<std::vector<Record>> read_folder(const std::filesystem::path& folder, std::string_view kind, Fast fast,
                                            Strict strict);
    template <typename Record, typename Fast, typename Strict>
    Result<Record> read(int folder, const char* name, std::string_view kind, Fast fast, Strict strict);

    std::string buffer_;
    platform::json::FastParser parser_;
};

}  // namespace sessalink::providers::opencode
