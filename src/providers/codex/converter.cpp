/*
 * Turns a parsed Codex line into at most one canonical entry. An id is hashed from the line's
 * timestamp and session id, a base entry is filled with defaults, and the payload's kind then
 * decides type, content and metadata, with response items handled by a method of their own. The
 * caller's RolloutContext carries the ids already taken and the last token total from line to
 * line. The lines of a rollout therefore have to be passed in file order with the same context, or
 * ids and usage come out differently.
 */
#include "providers/codex/converter.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/provider_ids.h"
#include "platform/json_writer.h"
#include "platform/siphash.h"

namespace sessalink::providers::codex {
namespace {

using platform::JsonWriter;
using simdjson::dom::element;

// Used both in the id hash and as the session id of each entry that does not come from a session
// meta line, as only that payload's id is read here.
constexpr std::string_view kUnknownSession = "unknown";

// Replaces what the buffer held, despite the name, so one string can serve line after line. The
// byte 0xFF cannot occur in UTF-8 text, so it marks the borders clearly: "ab" with "c" and "a"
// with "bc" give different inputs.
void append_hash_input(std::string& input, std::string_view timestamp, std::string_view session_id) {
    input.assign(timestamp);
    input.push_back('\xFF');
    input.append(session_id);
    input.push_back('\xFF');
}

// Spreads 64 bits over the 128-bit layout by using parts of them twice: 0x0123456789abcdef becomes
// "01234567-89ab-cdef-0123-456789abcdef". No version or variant bits are set, and a change to the
// layout would change the ids of entries converted before.
std::string format_uuid(std::uint64_t h) {
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", h >> 32, (h >> 16) & 0xFFFF, h & 0xFFFF, h >> 48,
                       h & 0xFFFFFFFFFFFFULL);
}

// The view points into the parsed document, so it must be copied before that document goes away.
std::optional<std::string_view> text_of(const std::optional<element>& value) {
    std::string_view text;
    if (!value || value->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
    return text;
}

std::optional<element> member_of(const std::optional<element>& value, std::string_view key) {
    simdjson::dom::object members;
    if (!value || value->get_object().get(members) != simdjson::SUCCESS) return std::nullopt;
    std::optional<element> found;
    for (simdjson::dom::key_value_pair field : members) {
        // No early exit: with a repeated key the last value wins, the same rule
        // turn_context_metadata follows.
        if (field.key == key) found = field.value;
    }
    return found;
}

// The "text" strings of an array's elements joined by line feeds; empty for anything else.
std::string joined_texts(const std::optional<element>& value) {
    std::string text;
    simdjson::dom::array parts;
    if (!value || value->get_array().get(parts) != simdjson::SUCCESS) return text;
    // A flag and not a test for empty text, because an empty first part still needs its line feed:
    // "" and "a" give "\na". Parts without a "text" string add neither text nor line feed.
    bool first = true;
    for (element part : parts) {
        const auto part_text = text_of(member_of(part, "text"));
        if (!part_text) continue;
        if (!first) text.push_back('\n');
        text.append(*part_text);
        first = false;
    }
    return text;
}

// A non-negative JSON integer, low 32 bits kept; nothing for any other value.
std::optional<std::uint32_t> counter(const std::optional<element>& value) {
    if (!value) return std::nullopt;
    std::uint64_t unsigned_value = 0;
    // Negative numbers, fractions and strings fail this read. 4294967301 is accepted and becomes
    // 5.
    if (value->get_uint64().get(unsigned_value) == simdjson::SUCCESS) {
        return static_cast<std::uint32_t>(unsigned_value);
    }
    return std::nullopt;
}

// The usage a token count adds: nothing when its running total is the one counted last.
// Codex's input count includes the cached tokens; the canonical one does not.
std::optional<TokenUsage> token_usage(const PayloadData& data, std::string& last_total) {
    const auto info = data.get("info");
    if (!info || info->is_null()) return std::nullopt;
    // Totals are compared as minified text, so spacing does not matter but member order does.
    // Without a total there is nothing to compare, and the count is taken as new.
    if (const auto total = member_of(info, "total_token_usage")) {
        std::string written = simdjson::minify(*total);
        if (written == last_total) return std::nullopt;
        last_total = std::move(written);
    }
    // If this member is missing, a usage is still returned, with its counters unset.
    const auto last = member_of(info, "last_token_usage");
    TokenUsage usage;
    usage.input_tokens = counter(member_of(last, "input_tokens"));
    usage.output_tokens = counter(member_of(last, "output_tokens"));
    usage.cache_read_input_tokens = counter(member_of(last, "cached_input_tokens"));
    // Input 1000 with 800 cached leaves 200. The smaller of the two is subtracted because the
    // counters are unsigned: 1000 with 1200 cached gives 0 instead of wrapping round.
    if (usage.input_tokens && usage.cache_read_input_tokens) {
        *usage.input_tokens -= std::min(*usage.input_tokens, *usage.cache_read_input_tokens);
    }
    return usage;
}

void optional_text(JsonWriter& out, std::string_view key, const std::optional<std::string_view>& text) {
    // The key is written in either case, so an absent value shows as null and the object keeps its
    // shape.
    out.key(key);
    if (text) out.string(*text);
    else out.null();
}

Result<SortedJsonText> finished(std::string json, const Status& status) {
    // Writer errors are gathered in its status and checked once here, so text from a failed write
    // is never returned.
    if (!status) return fail(status.error());
    return SortedJsonText{std::move(json)};
}

// Nothing sorts these members afterwards. They are written in key order by hand, and a new one has
// to go in at its alphabetical place for the result to be sorted text.
Result<SortedJsonText> session_meta_metadata(const SessionMetaPayload& meta) {
    std::string json;
    JsonWriter out(json);
    out.begin_object();
    out.key("SessionMeta");
    out.begin_object();
    optional_text(out, "cli_version", meta.cli_version);
    out.member("cwd", meta.cwd);
    out.key("git");
    if (meta.git) {
        out.begin_object();
        optional_text(out, "branch", meta.git->branch);
        optional_text(out, "commit_hash", meta.git->commit_hash);
        optional_text(out, "repository_url", meta.git->repository_url);
        out.end_object();
    } else {
        out.null();
    }
    out.member("id", meta.id);
    out.member("originator", meta.originator);
    out.member("timestamp", meta.timestamp);
    out.end_object();
    out.end_object();
    return finished(std::move(json), out.status());
}

// The payload's members in key order, a repeated key with its last value, and "model" as null
// when the payload has none.
Result<SortedJsonText> turn_context_metadata(const TurnContextPayload& turn) {
    struct Member {
        std::string_view key;
        std::optional<element> value;  // nothing: null
    };
    std::vector<Member> members;
    bool has_model = false;
    for (simdjson::dom::key_value_pair field : turn.data.payload()) {
        members.push_back({field.key, field.value});
        has_model = has_model || field.key == "model";
    }
    if (!has_model) members.push_back({"model", std::nullopt});
    // The sort must be stable, as the loop below keeps the last of a run of equal keys and relies
    // on payload order within it. A payload {"b":1,"a":2,"b":3} is written as a: 2, b: 3, model:
    // null.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });

    std::string json;
    JsonWriter out(json);
    out.begin_object();
    out.key("TurnContext");
    out.begin_object();
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;  // the later one stands
        out.key(members[i].key);
        if (members[i].value) out.value(*members[i].value);
        else out.null();
    }
    out.end_object();
    out.end_object();
    return finished(std::move(json), out.status());
}

// Both values in use for the type key, "event_type" and "item_type", sort between "codex_type" and
// "warning", which keeps the text in key order. Another key would have to do the same.
Result<SortedJsonText> type_metadata(std::string_view codex_type, std::string_view type_key, std::string_view type,
                                     bool known) {
    std::string json;
    JsonWriter out(json);
    out.begin_object();
    out.member("codex_type", codex_type);
    out.member(type_key, type);
    if (!known) out.member("warning", fmt::format("unknown {} type", codex_type));
    out.end_object();
    return finished(std::move(json), out.status());
}

// Moved in: a list built from braces would copy the block, a huge output with it.
std::vector<ContentBlock> only_block(ContentBlock block) {
    std::vector<ContentBlock> blocks;
    blocks.push_back(std::move(block));
    return blocks;
}

// The defaults suit an assistant entry with empty text. Branches that set nothing else keep them,
// so meta entries have the role "assistant" as well.
CanonicalEntry base_entry(std::string uuid, const CodexLine& line, std::string_view session_id) {
    CanonicalEntry entry;
    entry.uuid = std::move(uuid);
    entry.timestamp = std::string(line.timestamp);
    entry.session_id = std::string(session_id);
    entry.provider = std::string(provider_id::codex);
    entry.user_type = "external";
    entry.message.role = "assistant";
    entry.message.content = std::string();
    return entry;
}

void make_meta(CanonicalEntry& entry) {
    entry.type = CanonicalEntryType::Meta;
    entry.is_meta = true;
}

// These three event types yield no entry. They are turned away before an id is worked out, so they
// use up no repeat number.
bool carries_no_entry(const CodexPayload& payload) {
    const auto* event = std::get_if<EventMsgPayload>(&payload);
    return event && (event->type == "agent_message" || event->type == "user_message" || event->type == "agent_reasoning");
}

}  // namespace

std::uint32_t LineIdentifiers::repeats(std::uint64_t input_hash) const {
    // Looked up by the hash of the plain input, without a repeat number; a hash not seen yet gives
    // 0.
    const auto found = taken_.find(input_hash);
    return found == taken_.end() ? 0 : found->second;
}

std::string codex_entry_uuid(std::string_view timestamp, std::string_view session_id, std::uint32_t repeat) {
    std::string input;
    append_hash_input(input, timestamp, session_id);
    // A repeat of 0 adds nothing, so the first entry's id depends on timestamp and session alone.
    // convert_codex_entry builds the same input in its own buffer, and the two have to stay in
    // step for ids to match.
    if (repeat != 0) input.append(std::to_string(repeat));
    return format_uuid(platform::siphash13(input));
}

Result<std::optional<CanonicalEntry>> CodexEntryConverter::convert_codex_entry(const CodexLine& line,
                                                                               RolloutContext& context) {
    LineIdentifiers& identifiers = context.identifiers;
    if (carries_no_entry(line.payload)) return std::nullopt;
    const auto* meta = std::get_if<SessionMetaPayload>(&line.payload);
    const std::string_view session_id = meta ? meta->id : kUnknownSession;

    append_hash_input(hash_input_, line.timestamp, session_id);
    const std::uint64_t input_hash = platform::siphash13(hash_input_);
    const std::uint32_t repeat = identifiers.repeats(input_hash);
    // Lines that share timestamp and session would get the same id, so the repeat number is added
    // after the last 0xFF and the input hashed again. Without a repeat the first hash is used as
    // it is.
    if (repeat != 0) hash_input_.append(std::to_string(repeat));
    CanonicalEntry entry = base_entry(format_uuid(repeat == 0 ? input_hash : platform::siphash13(hash_input_)), line,
                                      session_id);

    Result<std::optional<CanonicalEntry>> converted = std::visit(
        [&](const auto& payload) -> Result<std::optional<CanonicalEntry>> {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, SessionMetaPayload>) {
                make_meta(entry);
                entry.message.content = std::string("Session started");
                entry.cwd = std::string(payload.cwd);
                if (payload.git && payload.git->branch) entry.git_branch = std::string(*payload.git->branch);
                if (payload.cli_version) entry.version = std::string(*payload.cli_version);
                auto metadata = session_meta_metadata(payload);
                if (!metadata) return std::unexpected(std::move(metadata.error()));
                entry.provider_metadata = std::move(*metadata);
            } else if constexpr (std::is_same_v<Payload, TurnContextPayload>) {
                make_meta(entry);
                entry.cwd = std::string(payload.cwd);
                auto metadata = turn_context_metadata(payload);
                if (!metadata) return std::unexpected(std::move(metadata.error()));
                entry.provider_metadata = std::move(*metadata);
            } else if constexpr (std::is_same_v<Payload, EventMsgPayload>) {
                make_meta(entry);
                const bool token_count = payload.type == "token_count";
                // When the running total has not changed, the entry is still made but carries no
                // usage, so adding up the entries counts those tokens once.
                if (token_count) entry.message.usage = token_usage(payload.data, context.last_total);
                auto metadata = type_metadata("event_msg", "event_type", payload.type, token_count);
                if (!metadata) return std::unexpected(std::move(metadata.error()));
                entry.provider_metadata = std::move(*metadata);
            } else {
                return convert_codex_response_item(payload, std::move(entry));
            }
            return std::optional<CanonicalEntry>(std::move(entry));
        },
        line.payload);
    // Recorded only once an entry exists, and under the hash without the repeat number. A line
    // that fails leaves the count as it was, so the next line with the same timestamp and session
    // gets the id the failed one would have had.
    if (converted && *converted) identifiers.record(input_hash);
    return converted;
}

Result<std::optional<CanonicalEntry>> CodexEntryConverter::convert_codex_response_item(const ResponseItemPayload& item,
                                                                                       CanonicalEntry entry) {
    const std::string_view type = item.type;
    // An unknown type is no failure: it becomes an assistant entry with empty content and a
    // warning in its metadata.
    const bool known = type == "message" || type == "reasoning" || type == "function_call" ||
                       type == "function_call_output";
    entry.type = CanonicalEntryType::Assistant;
    if (type == "message") {
        const auto role = text_of(item.data.get("role"));
        if (!role) return fail("Missing role in message");
        // Only "user" changes the entry's type. Another role, such as "developer", is kept in the
        // message while the type stays Assistant.
        if (*role == "user") entry.type = CanonicalEntryType::User;
        entry.message.role = std::string(*role);
        const auto content = item.data.get("content");
        if (const auto text = text_of(content)) entry.message.content = std::string(*text);
        else entry.message.content = joined_texts(content);
    } else if (type == "reasoning") {
        entry.message.content = joined_texts(item.data.get("summary"));
    } else if (type == "function_call") {
        const auto name = text_of(item.data.get("name"));
        if (!name) return fail("Missing function name");
        const auto call_id = text_of(item.data.get("call_id"));
        FreeFormJson input = nlohmann::json();
        if (const auto arguments = item.data.get("arguments"); arguments && !arguments->is_null()) {
            // Arguments given as a string hold JSON text of their own and are parsed again; other
            // values are taken directly. Missing, null or unparsable arguments leave the input
            // null and do not fail the line.
            if (const auto text = text_of(arguments)) {
                if (auto parsed = arguments_.parse(*text)) input = *parsed;
            } else {
                input = *arguments;
            }
        }
        // Without a call id the block takes the entry's own id, so it is never left without one.
        entry.message.content = only_block(
            ToolUseBlock{call_id ? std::string(*call_id) : entry.uuid, std::string(*name), std::move(input)});
    } else if (type == "function_call_output") {
        const auto call_id = text_of(item.data.get("call_id"));
        const auto output = text_of(item.data.get("output"));
        const std::string tool_use_id = call_id ? std::string(*call_id) : entry.uuid;
        // The id can be empty only if the line holds an empty call_id, since a missing one was
        // replaced by the entry's id. A missing or non-string output fails, but an empty string
        // passes.
        if (!output || tool_use_id.empty()) {
            return fail(fmt::format("Tool result missing required fields: call_id='{}', output length={}", tool_use_id,
                                    output ? output->size() : 0));
        }
        // A tool's result is filed on the user side, opposite the assistant's call, so type and
        // role are changed together.
        entry.type = CanonicalEntryType::User;
        entry.message.role = "user";
        // An empty output still shows that the call ran.
        entry.message.content = only_block(
            ToolResultBlock{tool_use_id, output->empty() ? std::string("(no output)") : std::string(*output), false});
    }
    auto metadata = type_metadata("response_item", "item_type", type, known);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    entry.provider_metadata = std::move(*metadata);
    return std::optional<CanonicalEntry>(std::move(entry));
}

}  // namespace sessalink::providers::codex
