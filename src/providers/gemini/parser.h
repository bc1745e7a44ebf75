#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace sessalink::providers::gemini {

struct Thought {
    std::string subject;
    std::string description;
    std::string timestamp;
};

struct ToolCall {
    std::string id;
    std::string name;
    std::optional<nlohmann::json> args;
    std::optional<std::vector<nlohmann::json>> result;
    std::optional<std::string> status;
};

struct GeminiTokenUsage {
    std::uint32_t input = 0;
    std::uint32_t output = 0;
    std::uint32_t cached = 0;
    std::uint32_t thoughts = 0;
    std::uint32_t tool = 0;
    std::uint32_t total = 0;
};

struct GeminiMessage {
    std::string id;
    std::string timestamp;
    std::string type;
    std::string content;
    std::optional<std::vector<ToolCall>> tool_calls;
    std::optional<std::vector<Thought>> thoughts;
    std::optional<GeminiTokenUsage> tokens;
    std::optional<std::string> model;
};

// One Gemini CLI chat file (`session-….json`): a single JSON document.
struct GeminiSession {
    std::string session_id;
    std::string project_hash;
    std::string start_time;
    std::string last_updated;
    std::vector<GeminiMessage> messages;
};

// "session-….json" (valid UTF-8, the extension in lower case): the name of a chat file.
bool is_gemini_chat_file_name(std::string_view name);

// Takes each message as it is read, with the session's fields read so far.
using GeminiMessageSink = std::function<void(const GeminiSession& head, GeminiMessage message)>;

// Reads a whole chat file strictly: listed keys with their types, at most once per object; other
// keys are skipped. The error names the first fault and ends with " at line L column C".
// With `sink`, the messages of a file whose id and project hash come before them (as Gemini CLI
// writes them) go to it one by one, before the file is known to parse, instead of being kept.
Result<GeminiSession> parse_gemini_session_json(std::string_view text, const GeminiMessageSink& sink = {});

}  // namespace sessalink::providers::gemini
