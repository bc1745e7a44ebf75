#pragma once

// One part file of an OpenCode message: its text, a tool call, an attached file, a patch or the
// end of a step with its token counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace sessalink::providers::opencode {

struct OpenCodePartTime {
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
};

struct OpenCodeToolState {
    std::string status;
    std::optional<nlohmann::json> input;
    std::optional<std::string> output;
    std::optional<nlohmann::json> metadata;
    std::optional<std::string> title;
    std::optional<OpenCodePartTime> time;
};

struct OpenCodeTokenCache {
    std::optional<std::int64_t> write;
    std::optional<std::int64_t> read;
};

struct OpenCodeTokens {
    std::optional<std::int64_t> input;
    std::optional<std::int64_t> output;
    std::optional<std::int64_t> reasoning;
    std::optional<OpenCodeTokenCache> cache;
};

struct OpenCodePart {
    std::string id;
    std::string type;
    std::optional<std::string> text;
    std::optional<bool> synthetic;
    std::optional<OpenCodePartTime> time;
    std::string message_id;
    std::string session_id;
    std::optional<std::string> tool;
    std::optional<std::string> call_id;
    std::optional<OpenCodeToolState> state;
    std::optional<OpenCodeTokens> tokens;
    std::optional<double> cost;
    std::optional<std::vector<std::string>> files;
    std::optional<std::string> hash;
    std::optional<std::string> snapshot;
    std::optional<std::string> filename;
    std::optional<std::string> mime;
    std::optional<std::string> url;
    std::optional<nlohmann::json> source;
};

// The whole text of one part file. Errors end with " at line L column C".
Result<OpenCodePart> parse_opencode_part_json(std::string_view text);

}  // namespace sessalink::providers::opencode
