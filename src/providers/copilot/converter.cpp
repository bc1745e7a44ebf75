#include "providers/copilot/converter.h"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "platform/json_read.h"

namespace sessalink::providers::copilot {
namespace {
using nlohmann::json;

constexpr std::string_view kProvider = "github-copilot";

const json* member(const json& data, std::string_view key) {
    if (!data.is_object()) return nullptr;
    auto found = data.find(key);
    return found == data.end() ? nullptr : &*found;
}

bool has_string(const json& data, std::string_view key) {
    const json* value = member(data, key);
    return value && value->is_string();
}

// The string under `key`; empty when the key holds another type.
std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// `content`, else `text`: the first key present decides, even when it is not a string.
std::string message_text(const json& data) {
    if (const json* content = member(data, "content")) return text_of(*content);
    if (const json* text = member(data, "text")) return text_of(*text);
    return {};
}

std::string tool_call_id(const CopilotEvent& event) {
    const json* id = member(event.data, "toolCallId");
    if (!id) id = member(event.data, "callId");
    return id && id->is_string() ? id->get<std::string>() : event.id;
}

std::string tool_name(const json& data) {
    const json* name = member(data, "toolName");
    if (!name) name = member(data, "name");
    if (name && name->is_string()) return name->get<std::string>();
    std::fputs(fmt::format("Warning: Tool name not found in event data. Event: {}\n", data.dump()).c_str(), stderr);
    return "unknown";
}

json tool_input(const json& data) {
    const json* arguments = member(data, "arguments");
    if (!arguments) return nullptr;
    if (!arguments->is_string()) return *arguments;
    auto parsed = platform::json::parse(arguments->get_ref<const std::string&>());
    if (!parsed) return *arguments;
    return std::move(*parsed);
}

std::string tool_output(const json& data) {
    const json* result = member(data, "result");
    if (!result) return {};
    if (result->is_string()) return result->get<std::string>();
    if (const json* content = member(*result, "content")) {
        return content->is_string() ? content->get<std::string>() : content->dump();
    }
    return result->dump();
}

CanonicalEntry base_entry(const CopilotEvent& event, std::string_view session_id, const std::optional<std::string>& cwd) {
    CanonicalEntry entry;
    entry.uuid = event.id;
    entry.timestamp = event.timestamp;
    entry.session_id = std::string(session_id);
    entry.provider = std::string(kProvider);
    entry.cwd = cwd;
    entry.user_type = "external";
    return entry;
}

void set_kind(CanonicalEntry& entry, CanonicalEntryType type, std::string role, ContentValue content) {
    entry.type = type;
    if (type == CanonicalEntryType::Meta) entry.is_meta = true;
    entry.message = MessageContent{std::move(role), std::move(content), std::nullopt, std::nullopt};
}

}  // namespace

Result<CanonicalEntry> convert_copilot_event(const CopilotEvent& event, std::string_view session_id,
                                             const std::optional<std::string>& cwd) {
    CanonicalEntry entry = base_entry(event, session_id, cwd);
    const json& data = event.data;
    json metadata = json::object();
    const std::string& kind = event.type;

    if (kind == "session.start") {
        set_kind(entry, CanonicalEntryType::Meta, "meta", std::string("Session started"));
        entry.parent_uuid = event.parent_id;
        entry.user_type.reset();
        metadata = data;
    } else if (kind == "user.message") {
        const json* content = member(data, "content");
        set_kind(entry, CanonicalEntryType::User, "user", content ? text_of(*content) : std::string());
        metadata["copilot_type"] = "user";
    } else if (kind == "assistant.message") {
        set_kind(entry, CanonicalEntryType::Assistant, "assistant", message_text(data));
        metadata["copilot_type"] = "copilot";
        metadata["has_intention"] = has_string(data, "intentionSummary");
    } else if (kind == "session.info") {
        const json* message = member(data, "message");
        set_kind(entry, CanonicalEntryType::Meta, "meta", message ? text_of(*message) : std::string());
        metadata["copilot_type"] = "info";
        if (const json* info = member(data, "infoType"); info && info->is_string()) metadata["infoType"] = *info;
    } else if (kind == "tool.execution_start") {
        const std::string id = tool_call_id(event);
        entry.uuid = id;
        set_kind(entry, CanonicalEntryType::Assistant, "assistant",
                 std::vector<ContentBlock>{ToolUseBlock{id, tool_name(data), tool_input(data)}});
        metadata["copilot_type"] = "tool_call_requested";
        metadata["has_intention"] = has_string(data, "intentionSummary");
        metadata["has_tool_title"] = has_string(data, "toolTitle");
    } else if (kind == "tool.execution_complete") {
        const std::string id = tool_call_id(event);
        std::string output = tool_output(data);
        if (id.empty() || output.empty()) {
            return fail(fmt::format("Tool result missing required fields: call_id='{}', result_content length={}", id,
                                    output.size()));
        }
        entry.uuid = event.id + "_result";
        entry.parent_uuid = id;
        set_kind(entry, CanonicalEntryType::User, "user",
                 std::vector<ContentBlock>{ToolResultBlock{id, std::move(output), false}});
        metadata["copilot_type"] = "tool_result";
    } else if (kind == "abort") {
        const json* reason = member(data, "reason");
        const std::string why = reason && reason->is_string() ? reason->get<std::string>() : "unknown";
        set_kind(entry, CanonicalEntryType::Meta, "meta", "Session aborted: " + why);
        metadata["copilot_type"] = "abort";
        metadata["reason"] = why;
    } else {
        set_kind(entry, CanonicalEntryType::Meta, "assistant", message_text(data));
        metadata["copilot_type"] = kind;
        metadata["warning"] = "unknown_type";
    }
    entry.provider_metadata = FreeFormJson(std::move(metadata));
    return entry;
}

}  // namespace sessalink::providers::copilot
