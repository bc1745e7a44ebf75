/*
 * Decodes one part file into an OpenCodePart, reading the JSON in a single pass. Each record has
 * its own reader, which loops over the fields as they come and passes nested records on to the
 * next reader. Optional values go through optional_of, so null and absence give the same empty
 * result.
 */
#include "providers/opencode/part.h"

#include "platform/json_read.h"
#include "providers/opencode/json_fields.h"

namespace sessalink::providers::opencode {
namespace json = platform::json;

namespace {

// These two give Reader's member calls the plain function form that optional_of takes.
std::string read_text(json::Reader& in) { return in.read_string(); }
nlohmann::json read_any(json::Reader& in) { return in.read_value(); }

std::vector<std::string> read_texts(json::Reader& in) {
    std::vector<std::string> texts;
    // A value that does not open as an array gives an empty list, and no element is read.
    if (!in.begin_array("a sequence")) return texts;
    while (in.next_element()) texts.push_back(in.read_string());
    return texts;
}

OpenCodePartTime read_part_time(json::Reader& in) {
    OpenCodePartTime time;
    // The number that next gives is the field's position in this list, so names and branches have
    // to be changed together: 0 is "start" and 1 is "end". The other readers here follow the same
    // scheme.
    json::RecordReader fields(in, "struct OpenCodePartTime", {"start", "end"});
    while (auto field = fields.next()) {
        if (*field == 0) time.start = optional_of(in, read_i64);
        else time.end = optional_of(in, read_i64);
    }
    return time;
}

// Input and metadata are kept as raw JSON values, while output and title have to be strings when
// present.
OpenCodeToolState read_tool_state(json::Reader& in) {
    OpenCodeToolState state;
    json::RecordReader fields(in, "struct OpenCodeToolState", {"status", "input", "output", "metadata", "title", "time"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: state.status = in.read_string(); break;
            case 1: state.input = optional_of(in, read_any); break;
            case 2: state.output = optional_of(in, read_text); break;
            case 3: state.metadata = optional_of(in, read_any); break;
            case 4: state.title = optional_of(in, read_text); break;
            case 5: state.time = optional_of(in, read_part_time); break;
        }
    }
    // Only the status has to be present; the other fields stay empty if the state does not carry
    // them.
    fields.require({0});
    return state;
}

// Each count stays optional, so a missing count can be told from a count of zero.
OpenCodeTokenCache read_token_cache(json::Reader& in) {
    OpenCodeTokenCache cache;
    json::RecordReader fields(in, "struct OpenCodeTokenCache", {"write", "read"});
    while (auto field = fields.next()) {
        if (*field == 0) cache.write = optional_of(in, read_i64);
        else cache.read = optional_of(in, read_i64);
    }
    return cache;
}

OpenCodeTokens read_tokens(json::Reader& in) {
    OpenCodeTokens tokens;
    json::RecordReader fields(in, "struct OpenCodeTokens", {"input", "output", "reasoning", "cache"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: tokens.input = optional_of(in, read_i64); break;
            case 1: tokens.output = optional_of(in, read_i64); break;
            case 2: tokens.reasoning = optional_of(in, read_i64); break;
            // The cache counts form a nested record, so a null cache leaves the whole group empty,
            // not a group with empty counts.
            case 3: tokens.cache = optional_of(in, read_token_cache); break;
        }
    }
    return tokens;
}

OpenCodePart read_part(json::Reader& in) {
    OpenCodePart part;
    // The order here sets the case numbers below: "callID" is the ninth name and therefore case 8.
    // A name added in the middle would shift every case after it, and the numbers given to require
    // as well.
    json::RecordReader fields(in, "struct OpenCodePart",
                              {"id", "type", "text", "synthetic", "time", "messageID", "sessionID", "tool", "callID",
                               "state", "tokens", "cost", "files", "hash", "snapshot", "filename", "mime", "url",
                               "source"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: part.id = in.read_string(); break;
            case 1: part.type = in.read_string(); break;
            case 2: part.text = optional_of(in, read_text); break;
            case 3: part.synthetic = optional_of(in, [](json::Reader& r) { return r.read_bool(); }); break;
            case 4: part.time = optional_of(in, read_part_time); break;
            // Read directly, not through optional_of, as are the other identifiers and the type,
            // so null is not taken as absence for them.
            case 5: part.message_id = in.read_string(); break;
            case 6: part.session_id = in.read_string(); break;
            case 7: part.tool = optional_of(in, read_text); break;
            case 8: part.call_id = optional_of(in, read_text); break;
            case 9: part.state = optional_of(in, read_tool_state); break;
            case 10: part.tokens = optional_of(in, read_tokens); break;
            case 11: part.cost = optional_of(in, [](json::Reader& r) { return r.read_f64(); }); break;
            case 12: part.files = optional_of(in, read_texts); break;
            case 13: part.hash = optional_of(in, read_text); break;
            case 14: part.snapshot = optional_of(in, read_text); break;
            case 15: part.filename = optional_of(in, read_text); break;
            case 16: part.mime = optional_of(in, read_text); break;
            case 17: part.url = optional_of(in, read_text); break;
            case 18: part.source = optional_of(in, read_any); break;
        }
    }
    // These are id, type, messageID and sessionID. Which other fields a part needs for its type is
    // not checked here.
    fields.require({0, 1, 5, 6});
    return part;
}

}  // namespace

// Hands the text and the top reader to decode_text, whose result carries either the part or the
// error.
Result<OpenCodePart> parse_opencode_part_json(std::string_view text) { return json::decode_text(text, read_part); }

}  // namespace sessalink::providers::opencode
