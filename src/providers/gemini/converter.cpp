#include "providers/gemini/converter.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "canonical/canonical_writer.h"
#include "platform/atomic_file.h"
#include "platform/json_writer.h"
#include "platform/utf8_text.h"
#include "providers/common/cache_path.h"
#include "providers/common/copy_writer.h"
#include "providers/gemini/project_dir.h"

namespace sessalink::providers::gemini {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kProvider = "gemini-code";

std::unexpected<GeminiConversionError> failure(std::string message, std::optional<std::string> cause = std::nullopt) {
    return std::unexpected(GeminiConversionError{std::move(message), std::move(cause)});
}

CanonicalEntryType line_type(std::string_view gemini_type) {
    if (gemini_type == "user") return CanonicalEntryType::User;
    if (gemini_type == "gemini" || gemini_type == "assistant") return CanonicalEntryType::Assistant;
    return CanonicalEntryType::Meta;
}

ContentValue message_content(const GeminiMessage& message) {
    if (!message.thoughts || message.thoughts->empty()) return message.content;
    std::vector<ContentBlock> blocks;
    for (const Thought& thought : *message.thoughts) {
        blocks.emplace_back(ThinkingBlock{fmt::format("{}: {}", thought.subject, thought.description)});
    }
    if (!message.content.empty()) blocks.emplace_back(TextBlock{message.content});
    return blocks;
}

// Output counts thoughts and tool tokens too; a sum beyond the counter's range stays at its top.
TokenUsage message_usage(const GeminiTokenUsage& tokens) {
    const std::uint64_t output = std::uint64_t{tokens.output} + tokens.thoughts + tokens.tool;
    return {.input_tokens = tokens.input,
            .output_tokens = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(output, std::numeric_limits<std::uint32_t>::max())),
            .cache_read_input_tokens = tokens.cached};
}

json thoughts_metadata(const std::vector<Thought>& thoughts) {
    json list = json::array();
    for (const Thought& thought : thoughts) {
        list.push_back(
            {{"subject", thought.subject}, {"description", thought.description}, {"timestamp", thought.timestamp}});
    }
    return list;
}

Result<std::string> tool_result_json(const std::vector<json>& result) {
    const json whole(result);
    if (result.empty() || !result.front().is_object()) return platform::write_json(whole);
    const json& first = result.front();
    const auto response = first.find("functionResponse");
    if (response == first.end()) return platform::write_json(whole);
    if (!response->is_object()) return platform::write_json(*response);
    const auto body = response->find("response");
    if (body == response->end()) return platform::write_json(*response);
    if (!body->is_object()) return platform::write_json(*body);
    const auto output = body->find("output");
    if (output == body->end()) return platform::write_json(*body);
    return platform::write_json(*output);
}

// The `output` of the first element's function response, or the nearest level above it that
// exists. Values read from a chat file always write; an empty text would mean one did not.
std::string tool_result_text(const std::vector<json>& result) {
    return tool_result_json(result).value_or(std::string());
}

// The fields every line of a session shares.
CanonicalEntry base_line(std::string uuid, const GeminiMessage& message, CanonicalEntryType type) {
    CanonicalEntry line;
    line.uuid = std::move(uuid);
    line.timestamp = message.timestamp;
    line.type = type;
    line.provider = std::string(kProvider);
    line.user_type = "external";
    line.message.model = message.model;
    return line;
}

CanonicalEntry tool_use_line(const GeminiMessage& message, const ToolCall& call) {
    CanonicalEntry line = base_line(call.id, message, CanonicalEntryType::Assistant);
    line.message.role = "assistant";
    line.message.content = std::vector<ContentBlock>{ToolUseBlock{call.id, call.name, call.args.value_or(json())}};
    line.provider_metadata = json{{"gemini_type", "tool_call"},
                                  {"tool_status", call.status ? json(*call.status) : json()}};
    return line;
}

CanonicalEntry tool_result_line(const GeminiMessage& message, const ToolCall& call, std::string text) {
    CanonicalEntry line = base_line(call.id + "_result", message, CanonicalEntryType::User);
    line.parent_uuid = call.id;
    line.message.role = "user";
    line.message.content = std::vector<ContentBlock>{ToolResultBlock{call.id, std::move(text), call.status != "success"}};
    line.provider_metadata = json{{"gemini_type", "tool_result"}};
    return line;
}

using Lines = std::vector<CanonicalEntry>;

std::expected<Lines, GeminiConversionError> session_lines(const GeminiSession& session,
                                                          const std::optional<std::string>& cwd) {
    static const std::vector<ToolCall> no_calls;
    Lines lines;
    for (const GeminiMessage& message : session.messages) {
        for (const ToolCall& call : message.tool_calls ? *message.tool_calls : no_calls) {
            lines.push_back(tool_use_line(message, call));
            if (!call.result) continue;
            std::string text = tool_result_text(*call.result);
            if (call.id.empty() || text.empty()) {
                return failure(fmt::format("Tool result missing required fields: id='{}', content length={}", call.id,
                                           text.size()));
            }
            lines.push_back(tool_result_line(message, call, std::move(text)));
        }
        if (message.content.empty() && !message.thoughts) continue;
        CanonicalEntry line = convert_gemini_message(message);
        if (message.thoughts) {
            std::get<json>(*line.provider_metadata)["gemini_thoughts"] = thoughts_metadata(*message.thoughts);
        }
        lines.push_back(std::move(line));
    }
    for (CanonicalEntry& line : lines) {
        line.session_id = session.session_id;
        line.cwd = cwd;
    }
    return lines;
}

}  // namespace

CanonicalEntry convert_gemini_message(const GeminiMessage& message) {
    const CanonicalEntryType type = line_type(message.type);
    CanonicalEntry line = base_line(message.id, message, type);
    line.message.role = type == CanonicalEntryType::User ? "user" : "assistant";
    line.message.content = message_content(message);
    if (message.tokens) line.message.usage = message_usage(*message.tokens);
    line.provider_metadata = json{{"gemini_type", message.type},
                                  {"has_thoughts", message.thoughts.has_value()},
                                  {"has_tool_calls", message.tool_calls.has_value()}};
    return line;
}

std::expected<fs::path, GeminiConversionError> convert_gemini_session(const fs::path& chat_file,
                                                                      std::string_view session_id) {
    auto text = platform::read_utf8_file(chat_file);
    if (!text) return failure(fmt::format("Failed to read Gemini JSON file: {}", chat_file.string()), text.error());
    auto session = parse_gemini_session_json(*text);
    if (!session) return failure("Failed to parse Gemini session JSON", session.error());

    const std::optional<std::string> cwd = session_project_dir(*session);
    auto lines = session_lines(*session, cwd);
    if (!lines) return std::unexpected(std::move(lines.error()));

    std::string transcript;
    for (std::size_t index = 0; index < lines->size(); ++index) {
        if (auto written = append_transcript_line(transcript, (*lines)[index]); !written) {
            return failure(fmt::format("Failed to serialize canonical message {} for session {}", index, session_id),
                           written.error());
        }
    }
    auto target = canonical_cache_path(kProvider, cwd, session_id);
    if (!target) return failure(fmt::format("Failed to get canonical path: {}", target.error()));
    if (auto written = platform::write_file_atomically(*target, transcript); !written) {
        return failure(fmt::format("Failed to write canonical JSONL to {}", target->string()), written.error());
    }
    return *target;
}

std::expected<StagedGeminiCopy, GeminiConversionError> stage_gemini_copy(const GeminiSession& session,
                                                                         std::string_view session_id,
                                                                         const std::optional<std::string>& cwd,
                                                                         std::string& buffer) {
    auto lines = session_lines(session, cwd);
    if (!lines) return std::unexpected(std::move(lines.error()));
    CopyWriter copy(buffer);
    if (auto opened = copy.open(kProvider); !opened) {
        return failure(fmt::format("Failed to write canonical JSONL for session {}", session_id), opened.error());
    }
    for (std::size_t index = 0; index < lines->size(); ++index) {
        if (auto written = copy.add((*lines)[index]); !written) {
            return failure(fmt::format("Failed to serialize canonical message {} for session {}", index, session_id),
                           written.error());
        }
        if (auto flushed = copy.flush_when_full(); !flushed) {
            return failure(fmt::format("Failed to write canonical JSONL for session {}", session_id), flushed.error());
        }
    }
    auto target = canonical_cache_path(kProvider, cwd, session_id);
    if (!target) return failure(fmt::format("Failed to get canonical path: {}", target.error()));
    auto staged = copy.stage(*target);
    if (!staged) return failure(fmt::format("Failed to write canonical JSONL to {}", target->string()), staged.error());
    return StagedGeminiCopy{std::move(*staged), copy.size()};
}

}  // namespace sessalink::providers::gemini
