/*
 * Reads one session line into a ClaudeEntry on a fast path, and reads it a second time only when
 * that path refuses the record, to get an error text. The parser's document is walked once, each
 * known member going to its field, and the strict reader then applies the same rules to a refused
 * line. Both paths depend on one key table and must agree on what each key accepts. Two smaller
 * readers at the end skip the document and return strings of their own.
 */
#include "providers/claude/entry.h"

#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "platform/json_read.h"

namespace sessalink::providers::claude {
namespace {

using simdjson::dom::element;

// Each value is at once an index into kKeys, a position in the strict reader's key list and a bit
// number in fill_entry's 32-bit mask, so the order matters and there is room for at most 32 keys.
enum Key : std::uint8_t {
    Uuid,
    Timestamp,
    Type,
    SessionId,
    Cwd,
    GitBranch,
    Version,
    ParentUuid,
    IsSidechain,
    UserType,
    Message,
    RequestId,
    Subtype,
    IsMeta,
    MessageId,
    Content,
    Snapshot,
    ToolUseResult,
    KeyCount
};

// Same order as Key. strict_error lists these entries one by one, so a new key has to be added
// there too.
constexpr std::array<std::string_view, KeyCount> kKeys = {
    "uuid",     "timestamp", "type",      "sessionId", "cwd",    "gitBranch", "version", "parentUuid", "isSidechain",
    "userType", "message",   "requestId", "subtype",   "isMeta", "messageId", "content", "snapshot",   "toolUseResult"};

enum class Kind { Text, Flag, Value, EntryType };

// Used by the strict reader only; fill_entry makes the same choice in its own switch, and the two
// have to change together.
constexpr Kind kind_of(Key key) {
    switch (key) {
        case Type: return Kind::EntryType;
        case IsSidechain:
        case IsMeta: return Kind::Flag;
        case Message:
        case Snapshot:
        case ToolUseResult: return Kind::Value;
        default: return Kind::Text;
    }
}

constexpr std::array<std::pair<std::string_view, ClaudeEntryType>, 6> kTypes = {{
    {"user", ClaudeEntryType::User},
    {"assistant", ClaudeEntryType::Assistant},
    {"meta", ClaudeEntryType::Meta},
    {"system", ClaudeEntryType::System},
    {"file-history-snapshot", ClaudeEntryType::FileHistorySnapshot},
    {"summary", ClaudeEntryType::Summary},
}};

// The match is exact, including case. The names are written out again in strict_error's message.
std::optional<ClaudeEntryType> entry_type(std::string_view text) {
    for (const auto& [name, type] : kTypes) {
        if (text == name) return type;
    }
    return std::nullopt;
}

std::optional<Key> key_of(std::string_view name) {
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
        if (kKeys[k] == name) return static_cast<Key>(k);
    }
    return std::nullopt;
}

// The strict reader over the same record: it runs only after the fast path refused a
// line, to name the fault with its position.
std::string strict_error(std::string_view line) {
    auto decoded = platform::json::decode_text(line, [](platform::json::Reader& in) {
        platform::json::RecordReader fields(in, "struct ClaudeEntry",
                                            {kKeys[0], kKeys[1], kKeys[2], kKeys[3], kKeys[4], kKeys[5], kKeys[6],
                                             kKeys[7], kKeys[8], kKeys[9], kKeys[10], kKeys[11], kKeys[12], kKeys[13],
                                             kKeys[14], kKeys[15], kKeys[16], kKeys[17]});
        // The field number is the position in the list above, which is why it can be cast to Key.
        while (auto field = fields.next()) {
            switch (kind_of(static_cast<Key>(*field))) {
                // The values read here are dropped; reading them serves only to make the reader
                // report a wrong kind.
                case Kind::Text: (void)in.read_optional_string(); break;
                case Kind::Flag:
                    if (!in.take_null()) (void)in.read_bool();
                    break;
                case Kind::Value: in.skip_value(); break;
                case Kind::EntryType: {
                    const std::string text = in.read_string();
                    // The text is judged only after a good read, so a failed read is not also
                    // reported as an unknown variant.
                    if (in.ok() && !entry_type(text)) {
                        in.fail(fmt::format("unknown variant `{}`, expected one of `user`, `assistant`, `meta`, "
                                            "`system`, `file-history-snapshot`, `summary`",
                                            text));
                    }
                    break;
                }
            }
        }
        fields.require({Type});
        return 0;
    });
    // The general text covers a line that the strict reader accepts although the fast path refused
    // it.
    return decoded ? std::string("invalid Claude entry") : std::move(decoded.error());
}

// Null succeeds and leaves `out` unset, so a null member and an absent one look the same to
// callers. The view points into the parser's document.
bool read_text(element value, std::optional<std::string_view>& out) {
    if (value.is_null()) return true;
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) return false;
    out = text;
    return true;
}

bool read_flag(element value, std::optional<bool>& out) {
    if (value.is_null()) return true;
    bool flag = false;
    if (value.get_bool().get(flag) != simdjson::SUCCESS) return false;
    out = flag;
    return true;
}

// Takes a value of any JSON kind, so there is nothing to fail; its shape is left to whoever reads
// it later.
void read_value(element value, std::optional<element>& out) {
    if (!value.is_null()) out = value;
}

// Fills the entry from one object; false when a member breaks the record's rules.
bool fill_entry(simdjson::dom::object object, ClaudeEntry& entry) {
    // One bit for each key met so far. Type is 2, so its bit is 4; a second "type" finds that bit
    // set and the line is refused, even if the two values are equal or null.
    std::uint32_t seen = 0;
    for (simdjson::dom::key_value_pair field : object) {
        const auto key = key_of(field.key);
        // Unknown members are ignored and may repeat, since they never reach the mask.
        if (!key) continue;
        const std::uint32_t bit = 1u << *key;
        if (seen & bit) return false;
        seen |= bit;
        const element value = field.value;
        bool ok = true;
        switch (*key) {
            case Uuid: ok = read_text(value, entry.uuid); break;
            case Timestamp: ok = read_text(value, entry.timestamp); break;
            case SessionId: ok = read_text(value, entry.session_id); break;
            case Cwd: ok = read_text(value, entry.cwd); break;
            case GitBranch: ok = read_text(value, entry.git_branch); break;
            case Version: ok = read_text(value, entry.version); break;
            case ParentUuid: ok = read_text(value, entry.parent_uuid); break;
            case UserType: ok = read_text(value, entry.user_type); break;
            case RequestId: ok = read_text(value, entry.request_id); break;
            case Subtype: ok = read_text(value, entry.subtype); break;
            case MessageId: ok = read_text(value, entry.message_id); break;
            case Content: ok = read_text(value, entry.content); break;
            case IsSidechain: ok = read_flag(value, entry.is_sidechain); break;
            case IsMeta: ok = read_flag(value, entry.is_meta); break;
            case Message: read_value(value, entry.message); break;
            case Snapshot: read_value(value, entry.snapshot); break;
            case ToolUseResult: read_value(value, entry.tool_use_result); break;
            // Unlike the other members, a null is refused here, because get_string fails on it.
            case Type: {
                std::string_view text;
                if (value.get_string().get(text) != simdjson::SUCCESS) return false;
                const auto type = entry_type(text);
                if (!type) return false;
                entry.type = *type;
                break;
            }
            case KeyCount: break;
        }
        if (!ok) return false;
    }
    // `type` is the one member that must be there. Without this test a line lacking it would pass
    // as User, the field's default.
    return (seen & (1u << Type)) != 0;
}

}  // namespace

// The line is handed on beside the parse result because decode may need to read it again for the
// error text.
Result<ClaudeEntry> ClaudeEntryParser::parse(std::string_view line) { return decode(parser_.parse(line), line); }

Result<ClaudeEntry> ClaudeEntryParser::parse(simdjson::padded_string_view line) {
    return decode(parser_.parse(line), line);
}

Result<ClaudeEntry> ClaudeEntryParser::decode(Result<element> parsed, std::string_view line) {
    // Cleared before anything can return, so a kind from an earlier line never outlives this call.
    kind_not_taken_.clear();
    if (!parsed) return fail(std::move(parsed.error()));
    simdjson::dom::object object;
    ClaudeEntry entry;
    if (parsed->get_object().get(object) != simdjson::SUCCESS) return fail(strict_error(line));
    if (!fill_entry(object, entry)) {
        std::string_view type;
        // Looked up afresh because fill_entry may have stopped at another member before reaching
        // `type`. A known type with a fault elsewhere leaves the kind empty. The name is copied
        // into a string, so it does not depend on the parser's document.
        if (object["type"].get_string().get(type) == simdjson::SUCCESS && !entry_type(type)) kind_not_taken_ = type;
        return fail(strict_error(line));
    }
    return entry;
}

// Both members are optional, so an object with neither still gives an entry, with both fields
// unset.
Result<ClaudeLogEntry> parse_claude_log_entry(std::string_view line) {
    return platform::json::decode_text(line, [](platform::json::Reader& in) {
        ClaudeLogEntry entry;
        platform::json::RecordReader fields(in, "struct ClaudeLogEntry", {"sessionId", "timestamp"});
        while (auto field = fields.next()) {
            if (*field == 0) entry.session_id = in.read_optional_string();
            else entry.timestamp = in.read_optional_string();
        }
        return entry;
    });
}

Result<ClaudeHeadEntry> parse_claude_head_entry(std::string_view line) {
    return platform::json::decode_text(line, [](platform::json::Reader& in) {
        ClaudeHeadEntry head;
        // The position in this list picks the field: 0 and 1 have cases, and the default means
        // `cwd`. A key added here needs a case of its own, or it would overwrite the folder.
        platform::json::RecordReader fields(in, "struct ClaudeLogEntry", {"sessionId", "timestamp", "cwd"});
        while (auto field = fields.next()) {
            switch (*field) {
                case 0: head.entry.session_id = in.read_optional_string(); break;
                case 1: head.entry.timestamp = in.read_optional_string(); break;
                default: head.cwd = in.read_optional_string(); break;
            }
        }
        return head;
    });
}

}  // namespace sessalink::providers::claude
