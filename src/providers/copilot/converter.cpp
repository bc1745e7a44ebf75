/*
 * Turns one Copilot session event into a canonical entry. The same templates serve two forms of
 * the event's data, an owned nlohmann value and a borrowed simdjson element, and small overloads
 * cover what differs between them. convert_event fills the shared fields first, then picks role,
 * content and metadata by the event's type. Where the borrowed form cannot give the owned form's
 * result, an empty optional travels up to the caller, which is different from a failed conversion.
 */
#include "providers/copilot/converter.h"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "base/provider_ids.h"
#include "platform/json_read.h"
#include "providers/copilot/event_data.h"

namespace sessalink::providers::copilot {
namespace {
using nlohmann::json;
using simdjson::dom::element;


// The value's compact text; only the owned form writes it as its own reader did.
std::optional<std::string> dump_of(const json& value) { return value.dump(); }
std::optional<std::string> dump_of(element) { return std::nullopt; }

// These overloads let the templates below store a value without knowing which form it came from.
FreeFormJson free_form(const json& value) { return value; }
FreeFormJson free_form(element value) { return value; }

// The warning names the event's data as the owned form writes it; the borrowed one leaves the
// event to the strict reader.
bool warn_missing_tool_name(const json& data) {
    // True lets tool_name go on with "unknown"; the borrowed overload's false makes it return
    // nothing, before anything is printed.
    std::fputs(fmt::format("Warning: Tool name not found in event data. Event: {}\n", data.dump()).c_str(), stderr);
    return true;
}
bool warn_missing_tool_name(element) { return false; }

template <typename Json>
bool has_string(const Json& data, std::string_view key) {
    // A missing key and a value of another type both count as no string. The metadata records only
    // this flag, not the text.
    const auto value = member(data, key);
    return value && value->is_string();
}

// The string under `key`; empty when the key holds another type.
template <typename Json>
std::string text_of(const Json& value) {
    return value.is_string() ? string_of(value) : std::string();
}

// `content`, else `text`: the first key present decides, even when it is not a string.
template <typename Json>
std::string message_text(const Json& data) {
    if (const auto content = member(data, "content")) return text_of(*content);
    if (const auto text = member(data, "text")) return text_of(*text);
    return {};
}

// The first key present decides: a `toolCallId` that is not a string falls back to the event's own
// id, without a look at `callId`. A tool's start and its completion are linked by this id, so both
// must get it here.
template <typename Event>
std::string tool_call_id(const Event& event) {
    auto id = member(event.data, "toolCallId");
    if (!id) id = member(event.data, "callId");
    return id && id->is_string() ? string_of(*id) : std::string(event.id);
}

// Nothing when the name is missing and the form cannot write the warning.
template <typename Json>
std::optional<std::string> tool_name(const Json& data) {
    auto name = member(data, "toolName");
    if (!name) name = member(data, "name");
    if (name && name->is_string()) return string_of(*name);
    if (!warn_missing_tool_name(data)) return std::nullopt;
    return "unknown";
}

// Arguments may come as a value or as JSON inside a string. The string {"path":"a"} becomes an
// object, while the string ls -l does not parse and stays a string. Missing arguments become null.
template <typename Json>
FreeFormJson tool_input(const Json& data) {
    const auto arguments = member(data, "arguments");
    if (!arguments) return json(nullptr);
    if (!arguments->is_string()) return free_form(*arguments);
    const std::string text = string_of(*arguments);
    auto parsed = platform::json::parse(text);
    return parsed ? std::move(*parsed) : json(text);
}

// Nothing when the output is a value the form cannot write.
template <typename Json>
std::optional<std::string> tool_output(const Json& data) {
    const auto result = member(data, "result");
    // An empty text, not an empty optional: the output is known to be missing, and convert_event
    // may still put the error text in its place.
    if (!result) return std::string();
    if (result->is_string()) return string_of(*result);
    // A result of {"content":"ok"} gives ok. One of {"code":1} has no `content`, so the owned form
    // writes the whole object and the borrowed one gives nothing.
    if (const auto content = member(*result, "content")) {
        return content->is_string() ? string_of(*content) : dump_of(*content);
    }
    return dump_of(*result);
}

// Only a real boolean counts: the string "false", 0 and null are not false, so they do not mark a
// tool as failed.
bool is_false(const json& value) { return value.is_boolean() && !value.get<bool>(); }
bool is_false(element value) {
    bool flag = true;
    return value.get_bool().get(flag) == simdjson::SUCCESS && !flag;
}

// A denied or failed tool writes `success: false` and its reason under `error`, mostly without a
// `result`.
template <typename Json>
bool tool_failed(const Json& data) {
    const auto success = member(data, "success");
    return success && is_false(*success);
}

// The reason is either `error` itself or the `message` inside it. Any other shape gives an empty
// text, which convert_event then rejects as a missing result.
template <typename Json>
std::string tool_error_text(const Json& data) {
    const auto error = member(data, "error");
    if (!error) return {};
    if (error->is_string()) return string_of(*error);
    const auto message = member(*error, "message");
    return message && message->is_string() ? string_of(*message) : std::string();
}

// The fields that do not depend on the event's type. convert_event replaces some of them
// afterwards: the uuid for tool events, the user type for a session start.
template <typename Event>
CanonicalEntry base_entry(const Event& event, std::string_view session_id, const std::optional<std::string>& cwd) {
    CanonicalEntry entry;
    entry.uuid = std::string(event.id);
    entry.timestamp = std::string(event.timestamp);
    entry.session_id = std::string(session_id);
    entry.provider = std::string(provider_id::github_copilot);
    entry.cwd = cwd;
    entry.user_type = "external";
    return entry;
}

// Type and role are set apart because they need not agree: an event of unknown type becomes a Meta
// entry with the role "assistant".
void set_kind(CanonicalEntry& entry, CanonicalEntryType type, std::string role, ContentValue content) {
    entry.type = type;
    if (type == CanonicalEntryType::Meta) entry.is_meta = true;
    entry.message = MessageContent{std::move(role), std::move(content), std::nullopt, std::nullopt};
}

// Nothing where the event's form cannot give what the strict reader's would.
template <typename Event>
std::optional<Result<CanonicalEntry>> convert_event(const Event& event, std::string_view session_id,
                                                    const std::optional<std::string>& cwd) {
    CanonicalEntry entry = base_entry(event, session_id, cwd);
    const auto& data = event.data;
    json metadata = json::object();
    const std::string_view kind = event.type;

    // Returns early because its metadata is the event's whole data, not the small object built for
    // the other types. It is also the only type that takes its parent from the event.
    if (kind == "session.start") {
        set_kind(entry, CanonicalEntryType::Meta, "meta", std::string("Session started"));
        if (event.parent_id) entry.parent_uuid = std::string(*event.parent_id);
        entry.user_type.reset();
        entry.provider_metadata = free_form(data);
        return entry;
    }
    if (kind == "user.message") {
        // Only `content` is read here; the fallback to `text` is for assistant messages and
        // unknown types.
        const auto content = member(data, "content");
        set_kind(entry, CanonicalEntryType::User, "user", content ? text_of(*content) : std::string());
        metadata["copilot_type"] = "user";
    } else if (kind == "assistant.message") {
        set_kind(entry, CanonicalEntryType::Assistant, "assistant", message_text(data));
        metadata["copilot_type"] = "copilot";
        metadata["has_intention"] = has_string(data, "intentionSummary");
    } else if (kind == "session.info") {
        const auto message = member(data, "message");
        set_kind(entry, CanonicalEntryType::Meta, "meta", message ? text_of(*message) : std::string());
        metadata["copilot_type"] = "info";
        if (const auto info = member(data, "infoType"); info && info->is_string())
            metadata["infoType"] = string_of(*info);
    } else if (kind == "tool.execution_start") {
        const std::string id = tool_call_id(event);
        auto name = tool_name(data);
        if (!name) return std::nullopt;
        // The call's id replaces the event's, so that the result entry, whose parent is that id,
        // points at this one.
        entry.uuid = id;
        set_kind(entry, CanonicalEntryType::Assistant, "assistant",
                 std::vector<ContentBlock>{ToolUseBlock{id, std::move(*name), tool_input(data)}});
        metadata["copilot_type"] = "tool_call_requested";
        metadata["has_intention"] = has_string(data, "intentionSummary");
        metadata["has_tool_title"] = has_string(data, "toolTitle");
    } else if (kind == "tool.execution_complete") {
        const std::string id = tool_call_id(event);
        auto output = tool_output(data);
        if (!output) return std::nullopt;
        const bool failed = tool_failed(data);
        // The error text only fills a gap: a failed tool that did write output keeps it.
        if (failed && output->empty()) *output = tool_error_text(data);
        // An output still empty at this point fails the conversion, whether or not the tool
        // succeeded.
        if (id.empty() || output->empty()) {
            return fail(fmt::format("Tool result missing required fields: call_id='{}', result_content length={}", id,
                                    output->size()));
        }
        // For event e7 completing call c1 the uuid is e7_result and the parent c1. Without a call
        // id the parent is e7 itself, and the suffix keeps the entry from being its own parent.
        entry.uuid = std::string(event.id) + "_result";
        entry.parent_uuid = id;
        set_kind(entry, CanonicalEntryType::User, "user",
                 std::vector<ContentBlock>{ToolResultBlock{id, std::move(*output), failed}});
        metadata["copilot_type"] = "tool_result";
    } else if (kind == "abort") {
        const auto reason = member(data, "reason");
        const std::string why = reason && reason->is_string() ? string_of(*reason) : "unknown";
        set_kind(entry, CanonicalEntryType::Meta, "meta", "Session aborted: " + why);
        metadata["copilot_type"] = "abort";
        metadata["reason"] = why;
    } else {
        // An unknown type is kept, not dropped: its text is read as an assistant message's would
        // be, and the metadata holds the type's name with a warning.
        set_kind(entry, CanonicalEntryType::Meta, "assistant", message_text(data));
        metadata["copilot_type"] = kind;
        metadata["warning"] = "unknown_type";
    }
    entry.provider_metadata = FreeFormJson(std::move(metadata));
    return entry;
}

}  // namespace

Result<CanonicalEntry> convert_copilot_event(const CopilotEvent& event, std::string_view session_id,
                                             const std::optional<std::string>& cwd) {
    // The dereference relies on the owned form always giving a value: its dump_of returns text and
    // its warn_missing_tool_name returns true, so neither empty return in convert_event is
    // reached. A new one there would break this.
    return *convert_event(event, session_id, cwd);
}

// An empty optional means the event has to go through the owned form; a contained error is the
// conversion's own result.
std::optional<Result<CanonicalEntry>> convert_fast_copilot_event(const FastCopilotEvent& event,
                                                                 std::string_view session_id,
                                                                 const std::optional<std::string>& cwd) {
    return convert_event(event, session_id, cwd);
}

}  // namespace sessalink::providers::copilot
