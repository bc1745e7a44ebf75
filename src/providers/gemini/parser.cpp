/*
 * Decodes the text of a chat file in one forward pass, each object reader filling its struct as
 * the keys turn up in whatever order they were written. Control runs from the session down through
 * messages to tool calls, thoughts and token counts, and all levels share one Reader. The readers
 * return plain values, so a fault shows in that Reader and not in what they give back. A value
 * read after a fault can be half filled and is not to be used before the Reader is asked.
 */
#include "providers/gemini/parser.h"

#include "platform/json_read.h"
#include "platform/utf8_text.h"

namespace sessalink::providers::gemini {
namespace {
using platform::json::Reader;
using platform::json::RecordReader;

constexpr std::string_view kSequence = "a sequence";

// An optional key: null and a missing key both read as absent.
template <typename Read>
auto optional_value(Reader& in, Read read) -> std::optional<decltype(read())> {
    // The null has to be taken first, since `read` expects the value itself, such as the start of
    // an array.
    if (in.take_null()) return std::nullopt;
    return read();
}

template <typename Read>
auto sequence(Reader& in, Read read) {
    // A list written as [] gives an empty vector, so inside optional_value [] is present but empty
    // while null is absent.
    std::vector<decltype(read())> items;
    if (!in.begin_array(kSequence)) return items;
    while (in.next_element()) items.push_back(read());
    return items;
}

Thought read_thought(Reader& in) {
    Thought thought;
    // The case numbers are positions in this key list, and so are the numbers given to `require`.
    // A key inserted in the middle shifts all three places.
    RecordReader fields(in, "struct Thought", {"subject", "description", "timestamp"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: thought.subject = in.read_string(); break;
            case 1: thought.description = in.read_string(); break;
            case 2: thought.timestamp = in.read_string(); break;
        }
    }
    fields.require({0, 1, 2});
    return thought;
}

// Every value inside a tool call counts toward the nesting limit, also under keys it does not list.
ToolCall read_tool_call(Reader& in) {
    ToolCall call;
    RecordReader fields(in, "struct ToolCall", {"id", "name", "args", "result", "status"}, RecordReader::Unknown::read);
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: call.id = in.read_string(); break;
            case 1: call.name = in.read_string(); break;
            case 2: call.args = optional_value(in, [&] { return in.read_value(); }); break;
            case 3:
                call.result = optional_value(in, [&] { return sequence(in, [&] { return in.read_value(); }); });
                break;
            case 4: call.status = in.read_optional_string(); break;
        }
    }
    // A call needs only its id and name; arguments, result and status may be missing.
    fields.require({0, 1});
    return call;
}

GeminiTokenUsage read_tokens(Reader& in) {
    GeminiTokenUsage tokens;
    RecordReader fields(in, "struct TokenUsage", {"input", "output", "cached", "thoughts", "tool", "total"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: tokens.input = in.read_u32(); break;
            case 1: tokens.output = in.read_u32(); break;
            case 2: tokens.cached = in.read_u32(); break;
            case 3: tokens.thoughts = in.read_u32(); break;
            case 4: tokens.tool = in.read_u32(); break;
            case 5: tokens.total = in.read_u32(); break;
        }
    }
    // The tokens as a whole may be null or missing, but an object that is there must carry all six
    // counts.
    fields.require({0, 1, 2, 3, 4, 5});
    return tokens;
}

GeminiMessage read_message(Reader& in) {
    GeminiMessage message;
    RecordReader fields(in, "struct GeminiMessage",
                        {"id", "timestamp", "type", "content", "toolCalls", "thoughts", "tokens", "model"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: message.id = in.read_string(); break;
            case 1: message.timestamp = in.read_string(); break;
            case 2: message.type = in.read_string(); break;
            case 3: message.content = in.read_string(); break;
            case 4:
                message.tool_calls = optional_value(in, [&] { return sequence(in, [&] { return read_tool_call(in); }); });
                break;
            case 5:
                message.thoughts = optional_value(in, [&] { return sequence(in, [&] { return read_thought(in); }); });
                break;
            case 6: message.tokens = optional_value(in, [&] { return read_tokens(in); }); break;
            case 7: message.model = in.read_optional_string(); break;
        }
    }
    fields.require({0, 1, 2, 3});
    return message;
}

// Messages go to `sink` once the session's id and project hash are read, and are kept otherwise.
GeminiSession read_session(Reader& in, const GeminiMessageSink& sink) {
    GeminiSession session;
    // Flags tell that a key was read, since an empty text is also what an unread field holds.
    bool id_read = false;
    bool hash_read = false;
    RecordReader fields(in, "struct GeminiSession", {"sessionId", "projectHash", "startTime", "lastUpdated", "messages"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0:
                session.session_id = in.read_string();
                id_read = true;
                break;
            case 1:
                session.project_hash = in.read_string();
                hash_read = true;
                break;
            case 2: session.start_time = in.read_string(); break;
            case 3: session.last_updated = in.read_string(); break;
            case 4:
                // With "messages" ahead of "projectHash" the sink is never called and the list is
                // kept in the session, so a caller that passes a sink must handle both outcomes.
                // Start and update times are not waited for: the sink sees them empty when they
                // come later.
                if (!sink || !id_read || !hash_read) {
                    session.messages = sequence(in, [&] { return read_message(in); });
                    break;
                }
                if (!in.begin_array(kSequence)) break;
                while (in.next_element()) {
                    GeminiMessage message = read_message(in);
                    // A fault in the third message leaves the first two already handed over; this
                    // check keeps the half-read third from following them.
                    if (in.ok()) sink(session, std::move(message));
                }
                break;
        }
    }
    // The "messages" key counts as read in the streamed case too, although `session.messages` then
    // stays empty.
    fields.require({0, 1, 2, 3, 4});
    return session;
}

}  // namespace

bool is_gemini_chat_file_name(std::string_view name) {
    // The shortest name accepted is "session-.json"; nothing is asked of the part between.
    return name.starts_with("session-") && name.ends_with(".json") && platform::is_valid_utf8(name);
}

Result<GeminiSession> parse_gemini_session_json(std::string_view text, const GeminiMessageSink& sink) {
    return platform::json::decode_text(text, [&](Reader& in) { return read_session(in, sink); });
}

}  // namespace sessalink::providers::gemini
