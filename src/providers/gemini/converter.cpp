/*
 * Converts a chat into canonical transcript lines and stores them as the session's cached copy.
 * GeminiChatConverter::stage tries the simdjson view first, where stage_chat_copy and ViewLines
 * write the lines directly; if the view is refused, the strict parser feeds a GeminiCopyStream,
 * which builds CanonicalEntry objects. convert_gemini_session does the strict conversion with the
 * whole session in memory. These routes follow the same rules for line order, skipped messages and
 * failures, so a change in one belongs in the others. The working directory has to be settled
 * before the first line is written, because the lines carry it.
 */
#include "providers/gemini/converter.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/provider_ids.h"
#include "canonical/canonical_writer.h"
#include "platform/atomic_file.h"
#include "platform/json_fast.h"
#include "platform/json_writer.h"
#include "platform/regular_file.h"
#include "platform/utf8_text.h"
#include "projects/project_metadata.h"
#include "providers/common/cache_path.h"
#include "providers/common/copy_writer.h"
#include "providers/gemini/project_dir.h"

namespace sessalink::providers::gemini {
namespace fs = std::filesystem;
using nlohmann::json;
using platform::JsonWriter;

namespace {


std::unexpected<GeminiConversionError> failure(std::string message, std::optional<std::string> cause = std::nullopt) {
    return std::unexpected(GeminiConversionError{std::move(message), std::move(cause)});
}

// A chat whose project is not resolved yet is filed under the name the project listing shows for
// it; one without messages waits for its first.
Result<fs::path> chat_copy_path(const std::optional<std::string>& cwd, std::string_view hash, bool has_messages,
                                std::string_view session_id) {
    // `cwd` may be empty here: a chat without messages takes this way even when no directory was
    // found for it.
    if (cwd || !has_messages) return canonical_cache_path(provider_id::gemini_code, cwd, session_id);
    return canonical_cache_path_in_project(provider_id::gemini_code, fallback_project_name(hash), session_id);
}

// The match is exact, so any other spelling or type becomes Meta. Such a line still gets the role
// "assistant", since the role is "user" for User lines alone.
CanonicalEntryType line_type(std::string_view gemini_type) {
    if (gemini_type == "user") return CanonicalEntryType::User;
    if (gemini_type == "gemini" || gemini_type == "assistant") return CanonicalEntryType::Assistant;
    return CanonicalEntryType::Meta;
}

ContentValue message_content(const GeminiMessage& message) {
    // Without thoughts the content stays a plain string, even an empty one. With thoughts it
    // becomes a block list, thoughts first, and an empty text adds no block. ViewLines::message
    // makes the same choice.
    if (!message.thoughts || message.thoughts->empty()) return message.content;
    std::vector<ContentBlock> blocks;
    for (const Thought& thought : *message.thoughts) {
        blocks.emplace_back(ThinkingBlock{fmt::format("{}: {}", thought.subject, thought.description)});
    }
    if (!message.content.empty()) blocks.emplace_back(TextBlock{message.content});
    return blocks;
}

// Gemini's input counts the cached tokens too, which the canonical usage holds apart. Output counts
// thoughts and tool tokens too; a sum beyond the counter's range stays at its top.
TokenUsage message_usage(const GeminiTokenUsage& tokens) {
    // Widened before the first addition, so the sum cannot wrap at 32 bits. Output 50, thoughts 20
    // and tool 5 give 75.
    const std::uint64_t output = std::uint64_t{tokens.output} + tokens.thoughts + tokens.tool;
    // Subtracting the smaller of the two keeps the unsigned result from wrapping: input 100 with
    // 30 cached gives 70, and input 100 with 120 cached gives 0.
    return {.input_tokens = tokens.input - std::min(tokens.input, tokens.cached),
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

// Gives JSON text, not the bare value: a result of
// [{"functionResponse":{"response":{"output":"done"}}}] becomes "done" with its quotes, six
// characters. An empty output string is thus two characters long, and an empty result array is
// written as [].
Result<std::string> tool_result_json(const std::vector<json>& result) {
    const json whole(result);
    if (result.empty() || !result.front().is_object()) return platform::write_json(whole);
    // Each step down stops in one of two ways: a missing key writes the level just reached, and a
    // value that is no object is written as it is.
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
    // Usage is left out on purpose of counting: convert_gemini_message alone adds it, so a message
    // with several tool calls does not repeat its tokens on their lines.
    CanonicalEntry line;
    line.uuid = std::move(uuid);
    line.timestamp = message.timestamp;
    line.type = type;
    line.provider = std::string(provider_id::gemini_code);
    line.user_type = "external";
    line.message.model = message.model;
    return line;
}

// The call's id serves both as the line's uuid and as the block's id; the result line points back
// to it through both. Missing args are written as null.
CanonicalEntry tool_use_line(const GeminiMessage& message, const ToolCall& call) {
    CanonicalEntry line = base_line(call.id, message, CanonicalEntryType::Assistant);
    line.message.role = "assistant";
    line.message.content = std::vector<ContentBlock>{ToolUseBlock{call.id, call.name, call.args.value_or(json())}};
    line.provider_metadata = json{{"gemini_type", "tool_call"},
                                  {"tool_status", call.status ? json(*call.status) : json()}};
    return line;
}

// For a call "abc" the line's uuid is "abc_result" and its parent is "abc".
CanonicalEntry tool_result_line(const GeminiMessage& message, const ToolCall& call, std::string text) {
    CanonicalEntry line = base_line(call.id + "_result", message, CanonicalEntryType::User);
    line.parent_uuid = call.id;
    line.message.role = "user";
    // A call without a status compares unequal to "success", so its result is marked as an error
    // as well.
    line.message.content = std::vector<ContentBlock>{ToolResultBlock{call.id, std::move(text), call.status != "success"}};
    line.provider_metadata = json{{"gemini_type", "tool_result"}};
    return line;
}

using Lines = std::vector<CanonicalEntry>;

// The message's lines, without session id and working directory: its tool calls and their
// results, then the message itself.
std::optional<GeminiConversionError> add_message_lines(const GeminiMessage& message, Lines& lines) {
    // A named empty list lets both arms of the conditional be lvalues of one type, so the calls
    // are looped over without a copy.
    static const std::vector<ToolCall> no_calls;
    for (const ToolCall& call : message.tool_calls ? *message.tool_calls : no_calls) {
        lines.push_back(tool_use_line(message, call));
        if (!call.result) continue;
        std::string text = tool_result_text(*call.result);
        // An empty id is refused only for a call that has a result. When this fails, `lines`
        // already holds the call's own line and those before it, so callers must drop the lines on
        // failure.
        if (call.id.empty() || text.empty()) {
            return GeminiConversionError{
                fmt::format("Tool result missing required fields: id='{}', content length={}", call.id, text.size()),
                std::nullopt};
        }
        lines.push_back(tool_result_line(message, call, std::move(text)));
    }
    // A message with neither text nor thoughts gives no line beyond its tool calls. A thoughts
    // list that is present but empty still counts, and gives a line with empty content.
    if (message.content.empty() && !message.thoughts) return std::nullopt;
    CanonicalEntry line = convert_gemini_message(message);
    if (message.thoughts) {
        // The std::get needs convert_gemini_message to have filled the metadata with a json value,
        // as it does.
        std::get<json>(*line.provider_metadata)["gemini_thoughts"] = thoughts_metadata(*message.thoughts);
    }
    lines.push_back(std::move(line));
    return std::nullopt;
}

std::expected<Lines, GeminiConversionError> session_lines(const GeminiSession& session,
                                                          const std::optional<std::string>& cwd) {
    Lines lines;
    for (const GeminiMessage& message : session.messages) {
        // The first message that fails ends the whole session; no partial list is returned.
        if (auto failed = add_message_lines(message, lines)) return std::unexpected(std::move(*failed));
    }
    for (CanonicalEntry& line : lines) {
        line.session_id = session.session_id;
        line.cwd = cwd;
    }
    return lines;
}

// Lines written from a chat read through simdjson, member for member as the canonical writer
// writes the entries the strict form converts to. Their texts are the document's, already UTF-8.
class ViewLines {
public:
    // Chat and directory are kept as references, so both must outlive this object, and the
    // directory must have its final value before the first line is written.
    ViewLines(const ChatView& chat, const std::optional<std::string>& cwd) : chat_(chat), cwd_(cwd) {}

    // head opens the line's object and begin_message the one inside it. end_message closes the
    // inner one, and the last end_object here closes the line. The two other line writers follow
    // the same pattern.
    void tool_use(JsonWriter& out, const MessageView& message, const ToolCallView& call) const {
        head(out, message, call.id, CanonicalEntryType::Assistant, std::nullopt);
        begin_message(out, "assistant");
        out.begin_array();
        out.begin_object();
        out.member("type", "tool_use");
        out.key("id");
        out.parsed_string(call.id);
        out.key("name");
        out.parsed_string(call.name);
        out.key("input");
        // Missing args are written out as null rather than dropped, to match tool_use_line.
        if (call.args) out.value(*call.args);
        else out.null();
        out.end_object();
        out.end_array();
        end_message(out, message, false);
        out.key("providerMetadata");
        out.begin_object();
        out.member("gemini_type", "tool_call");
        out.key("tool_status");
        if (call.status) out.parsed_string(*call.status);
        else out.null();
        out.end_object();
        out.end_object();
    }

    void tool_result(JsonWriter& out, const MessageView& message, const ToolCallView& call, std::string_view text) const {
        // Needs a string of its own, because the suffixed id exists nowhere in the document for a
        // view to borrow.
        const std::string uuid = std::string(call.id) + "_result";
        head(out, message, uuid, CanonicalEntryType::User, call.id);
        begin_message(out, "user");
        out.begin_array();
        out.begin_object();
        out.member("type", "tool_result");
        out.key("tool_use_id");
        out.parsed_string(call.id);
        out.key("content");
        // `text` is itself JSON text, as in tool_result_line, and goes in as a string value,
        // quotes included.
        out.parsed_string(text);
        out.member("is_error", call.status != "success");
        out.end_object();
        out.end_array();
        end_message(out, message, false);
        out.key("providerMetadata");
        out.begin_object();
        out.member("gemini_type", "tool_result");
        out.end_object();
        out.end_object();
    }

    // `scratch` is the caller's buffer for joining subject and description, reused from thought to
    // thought and from message to message. Its contents on entry don't matter, since assign
    // replaces them.
    void message(JsonWriter& out, const MessageView& message, std::string& scratch) const {
        const CanonicalEntryType type = line_type(message.type);
        head(out, message, message.id, type, std::nullopt);
        begin_message(out, type == CanonicalEntryType::User ? "user" : "assistant");
        // An empty thoughts list takes the plain string form here, yet the metadata below still
        // gets an empty gemini_thoughts array and has_thoughts true, as the strict form gives.
        if (!message.thoughts || message.thoughts->empty()) {
            out.parsed_string(message.content);
        } else {
            out.begin_array();
            for (const ThoughtView& thought : *message.thoughts) {
                out.begin_object();
                out.member("type", "thinking");
                out.key("thinking");
                scratch.assign(thought.subject).append(": ").append(thought.description);
                out.parsed_string(scratch);
                out.end_object();
            }
            if (!message.content.empty()) {
                out.begin_object();
                out.member("type", "text");
                out.key("text");
                out.parsed_string(message.content);
                out.end_object();
            }
            out.end_array();
        }
        end_message(out, message, true);
        out.key("providerMetadata");
        out.begin_object();
        if (message.thoughts) {
            out.key("gemini_thoughts");
            out.begin_array();
            for (const ThoughtView& thought : *message.thoughts) {
                out.begin_object();
                // Description, subject, timestamp is alphabetical, the order in which
                // nlohmann::json keeps object keys by default. The keys of the metadata object
                // around it are sorted for the same reason; writing them otherwise would make the
                // line differ from the strict form's.
                out.key("description");
                out.parsed_string(thought.description);
                out.key("subject");
                out.parsed_string(thought.subject);
                out.key("timestamp");
                out.parsed_string(thought.timestamp);
                out.end_object();
            }
            out.end_array();
        }
        out.key("gemini_type");
        out.parsed_string(message.type);
        out.member("has_thoughts", message.thoughts.has_value());
        out.member("has_tool_calls", message.tool_calls.has_value());
        out.end_object();
        out.end_object();
    }

private:
    // Leaves the line's object open for the caller. A missing directory or parent leaves its key
    // out altogether, whereas missing tool args and status are written as null.
    void head(JsonWriter& out, const MessageView& message, std::string_view uuid, CanonicalEntryType type,
              std::optional<std::string_view> parent) const {
        out.begin_object();
        out.key("uuid");
        out.parsed_string(uuid);
        out.key("timestamp");
        out.parsed_string(message.timestamp);
        out.key("type");
        serialize_entry_type(out, type);
        out.key("sessionId");
        out.parsed_string(chat_.session_id);
        out.member("provider", provider_id::gemini_code);
        if (cwd_) out.member("cwd", *cwd_);
        if (parent) {
            out.key("parentUuid");
            out.parsed_string(*parent);
        }
        out.member("userType", "external");
    }

    // Ends on the key "content", so the caller must write exactly one value before it calls
    // end_message.
    static void begin_message(JsonWriter& out, std::string_view role) {
        out.key("message");
        out.begin_object();
        out.member("role", role);
        out.key("content");
    }

    // `with_usage` is true for the message's own line alone, which keeps tokens from being counted
    // again on the lines of its tool calls.
    static void end_message(JsonWriter& out, const MessageView& message, bool with_usage) {
        if (message.model) {
            out.key("model");
            out.parsed_string(*message.model);
        }
        if (with_usage && message.tokens) {
            out.key("usage");
            serialize_token_usage(out, message_usage(*message.tokens));
        }
        out.end_object();
    }

    const ChatView& chat_;
    const std::optional<std::string>& cwd_;
};

// The `output` of the first element's function response, or the nearest level above it that
// exists, as tool_result_json picks it.
simdjson::dom::element tool_output(simdjson::dom::element result) {
    using platform::json::last_member;
    // Reads without a type check, so `result` must be an array; read_tool_call refuses a chat
    // where it is not.
    simdjson::dom::array items = result.get_array().value_unsafe();
    // An empty array has no first element to look into and is returned whole, to be written as [].
    if (items.begin() == items.end()) return result;
    const simdjson::dom::element first = *items.begin();
    if (!first.is_object()) return result;
    const auto response = last_member(first, "functionResponse");
    if (!response) return result;
    if (!response->is_object()) return *response;
    const auto body = last_member(*response, "response");
    if (!body) return *response;
    if (!body->is_object()) return *body;
    const auto output = last_member(*body, "output");
    return output ? *output : *body;
}

}  // namespace

std::expected<StagedGeminiCopy, GeminiConversionError> stage_chat_copy(const ChatView& chat,
                                                                       std::string_view session_id, std::string& buffer,
                                                                       std::optional<std::string>& cwd) {
    CopyWriter copy(buffer);
    std::optional<GeminiConversionError> open_failure;
    // A failure to open is kept for later instead of returned, because a message that cannot be
    // converted takes precedence over it.
    if (auto opened = copy.open(provider_id::gemini_code); !opened) {
        open_failure = GeminiConversionError{fmt::format("Failed to write canonical JSONL for session {}", session_id),
                                             opened.error()};
    }
    cwd.reset();
    // The search also does the assigning: it stops at the first message that yields a directory
    // and leaves that in `cwd`. If none does, or there are no messages, the directory registered
    // for the project hash is used, which may be missing too.
    const auto placing = std::find_if(chat.messages.begin(), chat.messages.end(), [&](const MessageView& message) {
        cwd = resolve_message_project_dir(message, chat.project_hash);
        return cwd.has_value();
    });
    if (placing == chat.messages.end()) cwd = registered_project_dir(chat.project_hash);

    const ViewLines lines(chat, cwd);
    std::optional<GeminiConversionError> write_failure;
    std::size_t index = 0;
    std::string scratch;
    // After a write failure the messages are still converted: a conversion failure anywhere is the
    // one reported.
    auto add = [&](auto&& write) {
        // Counted before the early return, so the number in an error is the line's zero-based
        // place in the transcript, tool lines included.
        const std::size_t line = index++;
        if (open_failure || write_failure) return;
        if (auto written = copy.add_written(write); !written) {
            write_failure = GeminiConversionError{
                fmt::format("Failed to serialize canonical message {} for session {}", line, session_id),
                written.error()};
        } else if (auto flushed = copy.flush_when_full(); !flushed) {
            write_failure = GeminiConversionError{
                fmt::format("Failed to write canonical JSONL for session {}", session_id), flushed.error()};
        }
    };
    std::string result_text;
    for (const MessageView& message : chat.messages) {
        for (const ToolCallView& call : message.tool_calls.value_or(std::span<const ToolCallView>())) {
            add([&](JsonWriter& out) { lines.tool_use(out, message, call); });
            if (!call.result) continue;
            // One buffer serves the results in turn, so it must be emptied before each; otherwise
            // the text of an earlier call would stay in front.
            result_text.clear();
            JsonWriter text(result_text);
            text.value(tool_output(*call.result));
            // The strict form gets an empty text when writing fails; here the status is asked as
            // well, and the length is given as 0 in that case, so both report the same message.
            if (call.id.empty() || !text.status() || result_text.empty()) {
                const std::size_t length = text.status() ? result_text.size() : 0;
                return failure(
                    fmt::format("Tool result missing required fields: id='{}', content length={}", call.id, length));
            }
            add([&](JsonWriter& out) { lines.tool_result(out, message, call, result_text); });
        }
        // Same test as in add_message_lines: both routes must leave out the same messages.
        if (message.content.empty() && !message.thoughts) continue;
        add([&](JsonWriter& out) { lines.message(out, message, scratch); });
    }
    // At most one of these two is set, since nothing is written after a failed open. A conversion
    // failure has already returned from inside the loop.
    if (open_failure) return std::unexpected(std::move(*open_failure));
    if (write_failure) return std::unexpected(std::move(*write_failure));
    // `session_id` names the file and appears in errors, while the lines carry the session id
    // found in the chat itself.
    auto target = chat_copy_path(cwd, chat.project_hash, !chat.messages.empty(), session_id);
    if (!target) return failure(fmt::format("Failed to get canonical path: {}", target.error()));
    auto staged = copy.stage(*target);
    if (!staged) return failure(fmt::format("Failed to write canonical JSONL to {}", target->string()), staged.error());
    return StagedGeminiCopy{std::move(*staged), copy.size()};
}

// Goes two levels up, from the file to its project folder and on to the folder that holds the
// projects, then down into the fallback project. A copy at root/app/s1.jsonl gives root/<fallback
// folder>/s1.jsonl.
fs::path unresolved_copy_beside(const fs::path& copy, std::string_view hash, std::string_view session_id) {
    return copy.parent_path().parent_path() / project_folder_name(fallback_project_name(hash)) /
           (std::string(session_id) + ".jsonl");
}

// The session id is taken back from the copy's file name: the stem of s1.jsonl is s1. Failures are
// ignored, as the new copy is already in place when the callers get here.
void remove_unresolved_copy(const fs::path& copy, std::string_view hash) {
    const fs::path unresolved = unresolved_copy_beside(copy, hash, copy.stem().string());
    // If the resolved project has the same folder as the fallback, both paths are one file, and
    // going on would delete the copy just written.
    if (unresolved == copy) return;
    std::error_code error;
    // With no older copy there, remove gives false and the folder is left alone.
    if (!fs::remove(unresolved, error) || error) return;
    fs::remove(unresolved.parent_path(), error);  // only when no other session is left in it
}

CanonicalEntry convert_gemini_message(const GeminiMessage& message) {
    const CanonicalEntryType type = line_type(message.type);
    CanonicalEntry line = base_line(message.id, message, type);
    line.message.role = type == CanonicalEntryType::User ? "user" : "assistant";
    line.message.content = message_content(message);
    // The session id, the directory and the list of thoughts are not set here; the functions that
    // gather a session's lines add them.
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

    // Resolved for the whole session up front, so the lines can be built in one pass without
    // holding messages back.
    const std::optional<std::string> cwd = session_project_dir(*session);
    auto lines = session_lines(*session, cwd);
    if (!lines) return std::unexpected(std::move(lines.error()));

    std::string transcript;
    // Nothing touches the disk until each line has been serialized, so a failure here leaves an
    // existing copy as it was.
    for (std::size_t index = 0; index < lines->size(); ++index) {
        if (auto written = append_transcript_line(transcript, (*lines)[index]); !written) {
            return failure(fmt::format("Failed to serialize canonical message {} for session {}", index, session_id),
                           written.error());
        }
    }
    auto target = chat_copy_path(cwd, session->project_hash, !session->messages.empty(), session_id);
    if (!target) return failure(fmt::format("Failed to get canonical path: {}", target.error()));
    if (auto written = platform::write_file_atomically(*target, transcript); !written) {
        return failure(fmt::format("Failed to write canonical JSONL to {}", target->string()), written.error());
    }
    // Done after the write has succeeded, so the session does not lose its older copy before the
    // new one exists.
    if (cwd) remove_unresolved_copy(*target, session->project_hash);
    return *target;
}

namespace {
// Past this the reused text and document go after each chat, so that one long chat followed
// does not keep its size in memory.
constexpr std::size_t kKeptChatBytes = std::size_t{32} << 20;
}  // namespace

std::expected<StagedGeminiCopy, GeminiConversionError> GeminiChatConverter::stage(const fs::path& chat_file,
                                                                                  std::string_view session_id,
                                                                                  std::optional<std::string>& cwd,
                                                                                  std::string& hash) {
    // simdjson may read this many bytes past the end of the text, so the buffer needs that much
    // room beyond its size.
    constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;
    auto read = platform::read_regular_file_into(chat_file, platform::longest_line(),
                                                 [&](std::size_t size) -> std::string& {
                                                     text_.clear();
                                                     text_.reserve(size + kPadding);
                                                     return text_;
                                                 });
    if (!read) return failure(fmt::format("Failed to read Gemini JSON file: {}", chat_file.string()), read.error());
    // Must come before the padded view is made, because reserve may move the bytes the view points
    // to.
    if (text_.capacity() - text_.size() < kPadding) text_.reserve(text_.size() + kPadding);  // it grew while read

    const simdjson::padded_string_view padded(text_.data(), text_.size(), text_.capacity());
    // No view is not an error: the strict parser below then either reads the file or names what is
    // wrong with it.
    if (const auto view = reader_.read(padded)) {
        hash = view->project_hash;
        return stage_chat_copy(*view, session_id, copy_buffer_, cwd);
    }
    // The view route needs no such test, as simdjson refuses invalid UTF-8 while parsing. Such a
    // file ends up here and gets the read error.
    if (!platform::is_valid_utf8(text_)) {
        return failure(fmt::format("Failed to read Gemini JSON file: {}", chat_file.string()),
                       "stream did not contain valid UTF-8");
    }
    // The buffer is shared with the view route, which returns above whenever it has used it, so it
    // serves one copy at a time.
    GeminiCopyStream copy(session_id, copy_buffer_);
    auto session = parse_gemini_session_json(
        text_, [&](const GeminiSession& head, GeminiMessage message) { copy.add(head, std::move(message)); });
    // Lines already passed to the stream are given up in this case: finish, which stages the copy,
    // has not run.
    if (!session) return failure("Failed to parse Gemini session JSON", session.error());
    auto staged = copy.finish(*session);
    // Read after finish, which may be the step that settles the directory. The hash is moved out
    // last for a similar reason, since finish still needs it for the path.
    cwd = copy.cwd();
    hash = std::move(session->project_hash);
    return staged;
}

std::expected<ConvertedGeminiChat, GeminiConversionError> GeminiChatConverter::convert(const fs::path& chat_file,
                                                                                       std::string_view session_id) {
    std::optional<std::string> cwd;
    std::string hash;
    auto staged = stage(chat_file, session_id, cwd, hash);
    // Tested ahead of the error return, so a chat that failed is covered too. What is still
    // needed, the staged file, the directory and the hash, does not borrow from the text or the
    // reader. The limit applies to the capacity: 32 << 20 is 33554432 bytes.
    if (text_.capacity() > kKeptChatBytes) {
        text_ = std::string();
        reader_.shrink();
    }
    if (!staged) return std::unexpected(std::move(staged.error()));
    std::vector<platform::StagedFile> files;
    // Moves the file out of `staged` but leaves its size, which the return value below still
    // reads.
    files.push_back(std::move(staged->file));
    const fs::path target = files.front().target();
    // One file goes in, so the first result is the one that tells whether it was put in place.
    if (auto committed = platform::commit_staged_files(files); !committed.front()) {
        return failure(fmt::format("Failed to write canonical JSONL to {}", target.string()), committed.front().error());
    }
    // Waits for the commit, so the copy under the unresolved project goes only when its
    // replacement is there.
    if (cwd) remove_unresolved_copy(target, hash);
    return ConvertedGeminiChat{target, staged->size, std::move(cwd)};
}

GeminiCopyStream::GeminiCopyStream(std::string_view session_id, std::string& buffer)
    : session_id_(session_id), copy_(buffer) {
    // A constructor has no result to return, so the failure is stored and finish reports it.
    if (auto opened = copy_.open(provider_id::gemini_code); !opened) {
        open_failure_ = GeminiConversionError{fmt::format("Failed to write canonical JSONL for session {}", session_id),
                                              opened.error()};
    }
}

// Messages wait in held_ until one of them names the working directory. If the third is the first
// to do so, place converts the two held ones and then the third follows, which keeps the chat's
// order. Later messages are converted at once.
void GeminiCopyStream::add(const GeminiSession& head, GeminiMessage message) {
    had_messages_ = true;
    if (placed_) return convert(message);
    if (auto found = resolve_message_project_dir(message, head.project_hash)) {
        place(head, std::move(found));
        convert(message);
        return;
    }
    held_.push_back(std::move(message));
}

// Runs once per copy, from add or, when no message named a directory, from finish, where `cwd` may
// be empty. The directory and session id are set before the held messages are converted, because
// convert puts both on the lines.
void GeminiCopyStream::place(const GeminiSession& head, std::optional<std::string> cwd) {
    placed_ = true;
    cwd_ = std::move(cwd);
    line_session_id_ = head.session_id;
    for (const GeminiMessage& held : held_) convert(held);
    held_ = {};
}

// After a conversion failure only the first one counts; after a write failure the messages are
// still converted, since a conversion failure anywhere is the one reported.
void GeminiCopyStream::convert(const GeminiMessage& message) {
    if (conversion_failure_) return;
    lines_.clear();
    // A message that fails adds none of its lines to the copy, not even those built before the
    // fault.
    if (auto failed = add_message_lines(message, lines_)) {
        conversion_failure_ = std::move(*failed);
        return;
    }
    for (CanonicalEntry& line : lines_) {
        // Counted even when nothing is written, so the index in an error is the line's place in
        // the transcript.
        const std::size_t index = lines_written_++;
        if (open_failure_ || write_failure_) continue;
        line.session_id = line_session_id_;
        line.cwd = cwd_;
        if (auto written = copy_.add(line); !written) {
            write_failure_ = GeminiConversionError{
                fmt::format("Failed to serialize canonical message {} for session {}", index, session_id_),
                written.error()};
        } else if (auto flushed = copy_.flush_when_full(); !flushed) {
            write_failure_ = GeminiConversionError{
                fmt::format("Failed to write canonical JSONL for session {}", session_id_), flushed.error()};
        }
    }
}

// Must be called once, after the last add: it settles the directory if that is still open, reports
// the stored failures and stages the file. `session` loses its messages but keeps the hash and id.
std::expected<StagedGeminiCopy, GeminiConversionError> GeminiCopyStream::finish(GeminiSession& session) {
    // Messages still in the session go through add like the rest. Moving them out leaves the id
    // and hash, which add reads from the same object, untouched.
    for (GeminiMessage& message : session.messages) add(session, std::move(message));
    session.messages.clear();
    // Must precede the failure checks, because it converts the held messages and may itself
    // produce the first failure.
    if (!placed_) place(session, registered_project_dir(session.project_hash));
    // The order decides what the caller sees: a conversion failure hides an open or write failure,
    // as in stage_chat_copy.
    if (conversion_failure_) return std::unexpected(std::move(*conversion_failure_));
    if (open_failure_) return std::unexpected(std::move(*open_failure_));
    if (write_failure_) return std::unexpected(std::move(*write_failure_));
    auto target = chat_copy_path(cwd_, session.project_hash, had_messages_, session_id_);
    if (!target) return failure(fmt::format("Failed to get canonical path: {}", target.error()));
    auto staged = copy_.stage(*target);
    if (!staged) return failure(fmt::format("Failed to write canonical JSONL to {}", target->string()), staged.error());
    return StagedGeminiCopy{std::move(*staged), copy_.size()};
}

}  // namespace sessalink::providers::gemini
