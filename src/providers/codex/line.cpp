/*
 * Reads one JSON line into a CodexLine by two routes. Both parse overloads pass simdjson's result
 * to decode, which picks out the timestamp, type and payload and fills the record for that type
 * with views into the parser's document. When a step fails, strict_error reads the same text again
 * with the strict reader; that second reading only words the error and yields no record. An
 * unknown type found on the first route is reported at once, without the second reading.
 */
#include "providers/codex/line.h"

#include <utility>

#include <fmt/format.h>

#include "platform/json_read.h"

namespace sessalink::providers::codex {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

enum class LineType { SessionMeta, ResponseItem, EventMsg, TurnContext };

// The match is exact, case included. Nothing here becomes an error with `unknown_type` set, which
// lets a caller tell a new kind of line from a broken one.
std::optional<LineType> line_type(std::string_view text) {
    if (text == "session_meta") return LineType::SessionMeta;
    if (text == "response_item") return LineType::ResponseItem;
    if (text == "event_msg") return LineType::EventMsg;
    if (text == "turn_context") return LineType::TurnContext;
    return std::nullopt;
}

std::unexpected<CodexLineError> line_error(std::string message, bool unknown_type = false) {
    return std::unexpected(CodexLineError{std::move(message), unknown_type});
}

std::string unknown_type_message(std::string_view type) { return fmt::format("Unknown message type: {}", type); }

// ---- The fast path: a parsed element read straight into the borrowed records. Any fault
// gives nothing, and the strict path below names it.

std::optional<element> last_member(object members, std::string_view key) {
    // simdjson's own key lookup stops at the first match. Walking all the fields lets a later
    // duplicate win: {"type":"a","type":"b"} gives "b".
    std::optional<element> found;
    for (simdjson::dom::key_value_pair field : members) {
        if (field.key == key) found = field.value;
    }
    return found;
}

// Does not convert: a number or null gives false. The view points into the parser's document, so
// it lasts no longer than that document.
bool read_text(element value, std::string_view& out) { return value.get_string().get(out) == simdjson::SUCCESS; }

// JSON null succeeds with nothing, a text succeeds with its value, and any other type fails:
// "model": 5 makes the whole payload unreadable on the fast path.
bool read_optional_text(element value, std::optional<std::string_view>& out) {
    out.reset();
    if (value.is_null()) return true;
    std::string_view text;
    if (!read_text(value, text)) return false;
    out = text;
    return true;
}

// The last value of each of `keys` (a key given twice holds its last value).
template <std::size_t N>
std::array<std::optional<element>, N> last_members(object members, const std::array<std::string_view, N>& keys) {
    // One pass over the object serves all N keys. Results stand in the order of `keys`, so callers
    // address them by position and must change both together.
    std::array<std::optional<element>, N> found;
    for (simdjson::dom::key_value_pair field : members) {
        for (std::size_t k = 0; k < N; ++k) {
            if (field.key == keys[k]) found[k] = field.value;
        }
    }
    return found;
}

// An absent key and a JSON null fail alike here, since null is not a text.
bool read_required(const std::optional<element>& value, std::string_view& out) {
    return value && read_text(*value, out);
}

// An absent key succeeds and leaves `out` as it was, which is empty in the freshly made records
// passed in.
bool read_optional(const std::optional<element>& value, std::optional<std::string_view>& out) {
    return !value || read_optional_text(*value, out);
}

// Absent or null git information is no fault and leaves `out` alone. A value that is not an
// object, or one member of a wrong type, fails the whole payload; `out` is set only once all three
// members were read.
bool read_git(const std::optional<element>& value, std::optional<GitInfo>& out) {
    if (!value || value->is_null()) return true;
    object members;
    if (value->get_object().get(members) != simdjson::SUCCESS) return false;
    constexpr std::array<std::string_view, 3> keys{"commit_hash", "branch", "repository_url"};
    const auto fields = last_members(members, keys);
    GitInfo git;
    if (!read_optional(fields[0], git.commit_hash) || !read_optional(fields[1], git.branch) ||
        !read_optional(fields[2], git.repository_url)) {
        return false;
    }
    out = git;
    return true;
}

std::optional<SessionMetaPayload> fast_session_meta(object members) {
    // The positions are used below: 0 to 3 are required, 4 and 5 may be absent or null.
    // check_record lists the same keys in the same order and must accept the same payloads.
    constexpr std::array<std::string_view, 6> keys{"id", "timestamp", "cwd", "originator", "cli_version", "git"};
    const auto fields = last_members(members, keys);
    SessionMetaPayload meta;
    if (!read_required(fields[0], meta.id) || !read_required(fields[1], meta.timestamp) ||
        !read_required(fields[2], meta.cwd) || !read_required(fields[3], meta.originator) ||
        !read_optional(fields[4], meta.cli_version) || !read_git(fields[5], meta.git)) {
        return std::nullopt;
    }
    return meta;
}

std::optional<TurnContextPayload> fast_turn_context(object members) {
    constexpr std::array<std::string_view, 2> keys{"cwd", "model"};
    const auto fields = last_members(members, keys);
    TurnContextPayload turn;
    if (!read_required(fields[0], turn.cwd) || !read_optional(fields[1], turn.model)) return std::nullopt;
    // The same two keys are given as the named ones, so data.get("cwd") finds nothing and the
    // value is reached through `turn.cwd`.
    turn.data = PayloadData(members, keys);
    return turn;
}

// Response items and event messages: a "type" text and the rest.
template <typename Payload>
std::optional<Payload> fast_typed(object members) {
    Payload payload;
    if (!read_required(last_member(members, "type"), payload.type)) return std::nullopt;
    // PayloadData takes two names and these records have only one, so the second place is a
    // filler.
    payload.data = PayloadData(members, {"type", ""});
    return payload;
}

std::optional<CodexPayload> fast_payload(LineType type, element value) {
    object members;
    if (value.get_object().get(members) != simdjson::SUCCESS) return std::nullopt;
    // The readers return optionals of different record types; the generic lambda turns each into
    // the one variant type and passes an empty one on as a failure.
    auto wrap = [](auto record) -> std::optional<CodexPayload> {
        if (!record) return std::nullopt;
        return CodexPayload(std::move(*record));
    };
    switch (type) {
        case LineType::SessionMeta: return wrap(fast_session_meta(members));
        case LineType::ResponseItem: return wrap(fast_typed<ResponseItemPayload>(members));
        case LineType::EventMsg: return wrap(fast_typed<EventMsgPayload>(members));
        case LineType::TurnContext: return wrap(fast_turn_context(members));
    }
    return std::nullopt;
}

// ---- The strict path: the same rules over the strict reader, for the exact message.

std::string_view record_name(LineType type) {
    switch (type) {
        case LineType::SessionMeta: return "struct SessionMetaPayload";
        case LineType::ResponseItem: return "struct ResponseItemPayload";
        case LineType::EventMsg: return "struct EventMsgPayload";
        case LineType::TurnContext: return "struct TurnContextPayload";
    }
    return "";
}

// Reads the payload only for its faults and drops the values. The reader keeps the fault, and
// strict_error asks for it afterwards with ok(). A rule changed in the fast readers must change
// here too, or the message no longer fits the failure.
void check_record(platform::json::Reader& in, LineType type) {
    using platform::json::RecordReader;
    switch (type) {
        case LineType::SessionMeta: {
            RecordReader fields(in, record_name(type), {"id", "timestamp", "cwd", "originator", "cli_version", "git"});
            while (auto field = fields.next()) {
                // `*field` is the key's position in the list above: below 4 a required text, 4 the
                // `cli_version`, 5 the git object.
                if (*field < 4) (void)in.read_string();
                else if (*field == 4) (void)in.read_optional_string();
                else if (!in.take_null()) {
                    RecordReader git(in, "struct GitInfo", {"commit_hash", "branch", "repository_url"});
                    while (git.next()) (void)in.read_optional_string();
                }
            }
            fields.require({0, 1, 2, 3});
            return;
        }
        case LineType::TurnContext: {
            RecordReader fields(in, record_name(type), {"cwd", "model"});
            while (auto field = fields.next()) {
                if (*field == 0) (void)in.read_string();
                else (void)in.read_optional_string();
            }
            fields.require({0});
            return;
        }
        case LineType::ResponseItem:
        case LineType::EventMsg: {
            RecordReader fields(in, record_name(type), {"type"});
            while (fields.next()) (void)in.read_string();
            fields.require({0});
            return;
        }
    }
}

// A value of the wrong type counts as absent, so "timestamp": 12 is reported as a missing field.
// The pointer leads into `value` and must not outlive it.
const std::string* text_member(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The order of the checks decides which fault is named: a line with neither a timestamp nor a
// known type reports the missing timestamp.
CodexLineError strict_error(std::string_view line, std::string fast_error) {
    platform::json::TextReader in(line);
    const nlohmann::json value = in.read_value();
    if (!in.ok()) return {in.error()};
    if (!text_member(value, "timestamp")) return {"missing field `timestamp`"};
    const std::string* type_text = text_member(value, "type");
    if (!type_text) return {"missing field `type`"};
    const auto payload = value.find("payload");
    if (payload == value.end()) return {"missing field `payload`"};
    const auto type = line_type(*type_text);
    if (!type) return {unknown_type_message(*type_text), true};
    platform::json::ValueReader record(*payload);
    check_record(record, *type);
    if (!record.ok()) return {record.error()};
    in.finish();
    if (!in.ok()) return {in.error()};
    // Reached when the strict reader finds no fault in a line the fast path refused; the fast
    // path's own text is then the message.
    return {std::move(fast_error)};
}

}  // namespace

// The named keys give nothing even though the payload holds them; payload() still shows them.
std::optional<element> PayloadData::get(std::string_view key) const {
    if (key == named_[0] || key == named_[1]) return std::nullopt;
    return last_member(payload_, key);
}

std::expected<CodexLine, CodexLineError> CodexLineParser::parse(std::string_view line) {
    return decode(parser_.parse(line), line);
}

std::expected<CodexLine, CodexLineError> CodexLineParser::parse(simdjson::padded_string_view line) {
    return decode(parser_.parse(line), line);
}

// `parsed` must come from this same `line`, since the error path reads the text again.
std::expected<CodexLine, CodexLineError> CodexLineParser::decode(Result<element> parsed, std::string_view line) {
    if (!parsed) return std::unexpected(strict_error(line, std::move(parsed.error())));
    object members;
    if (parsed->get_object().get(members) != simdjson::SUCCESS) {
        return std::unexpected(strict_error(line, "invalid Codex line"));
    }
    // Later duplicates overwrite earlier ones, as in last_member; other top-level keys are
    // ignored.
    std::optional<element> timestamp, type, payload;
    for (simdjson::dom::key_value_pair field : members) {
        if (field.key == "timestamp") timestamp = field.value;
        else if (field.key == "type") type = field.value;
        else if (field.key == "payload") payload = field.value;
    }
    std::string_view timestamp_text, type_text;
    if (timestamp && type && payload && read_text(*timestamp, timestamp_text) && read_text(*type, type_text)) {
        const auto kind = line_type(type_text);
        if (!kind) return line_error(unknown_type_message(type_text), true);
        // A payload that does not fit its record falls through to the strict reading, which finds
        // the field at fault.
        if (auto record = fast_payload(*kind, *payload)) return CodexLine{timestamp_text, *record};
    }
    return std::unexpected(strict_error(line, "invalid Codex line"));
}

}  // namespace sessalink::providers::codex
