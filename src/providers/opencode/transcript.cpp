/*
 * Converts transcript entries to single JSON lines and back. Writing goes from entry to message to
 * content item, where std::visit picks the write_item overload for the variant held. Reading takes
 * the same path down, but a content item is first read into a value tree, against which the
 * variants are tried in turn until one fits. The key names in the writers and in the RecordReader
 * lists must stay the same, since each side reads or writes what the other expects. Failures while
 * reading are kept in the json::Reader and surface from decode_text.
 */
#include "providers/opencode/transcript.h"

#include "canonical/canonical_writer.h"
#include "platform/json_read.h"
#include "providers/opencode/json_fields.h"

namespace sessalink::providers::opencode {
namespace json = platform::json;

namespace {

// Used both for an element that is no object and for an object that fits none of the variants, so
// the two cases read the same to the caller.
constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum OpenCodeJsonLContent";

// ---- writing

void write_item(platform::JsonWriter& out, const OpenCodeTextItem& item) {
    // The write_item overloads write members only; serialize_opencode_jsonl_content opens and
    // closes the object around them. `type` is written as the item holds it and is not derived
    // from the variant.
    out.member("type", item.type);
    out.member("text", item.text);
}

void write_item(platform::JsonWriter& out, const OpenCodeToolUseItem& item) {
    out.member("type", item.type);
    out.member("id", item.id);
    out.member("name", item.name);
    // The key is written even when the input is null, because read_opencode_tool_use_item requires
    // `input` to be present.
    out.key("input");
    serialize_free_form(out, item.input);
}

void write_item(platform::JsonWriter& out, const OpenCodeToolResultItem& item) {
    out.member("type", item.type);
    out.member("tool_use_id", item.tool_use_id);
    out.member("content", item.content);
    // An unset flag is written as null, so the key is on each tool result line, unlike `cwd`,
    // which is left out when unset.
    out.key("is_error");
    if (item.is_error) out.boolean(*item.is_error);
    else out.null();
}

void write_item(platform::JsonWriter& out, const OpenCodeFileItem& item) {
    out.member("type", item.type);
    out.member("filename", item.filename);
    out.member("mime", item.mime);
    out.member("url", item.url);
}

void write_item(platform::JsonWriter& out, const OpenCodePatchItem& item) {
    out.member("type", item.type);
    out.key("files");
    out.begin_array();
    for (const std::string& file : item.files) out.string(file);
    out.end_array();
    out.member("hash", item.hash);
}

// ---- reading: each variant from the item's value tree

std::string read_text(json::Reader& in) { return in.read_string(); }

OpenCodeTextItem read_opencode_text_item(json::Reader& in) {
    OpenCodeTextItem item;
    json::RecordReader fields(in, "struct Text", {"type", "text"});
    while (auto field = fields.next()) (*field == 0 ? item.type : item.text) = in.read_string();
    // The required keys are what tells the variants apart. A file item has `type` but no `text`,
    // so it fails here and the next variant gets its turn.
    fields.require({0, 1});
    return item;
}

OpenCodeToolUseItem read_opencode_tool_use_item(json::Reader& in) {
    OpenCodeToolUseItem item;
    json::RecordReader fields(in, "struct ToolUse", {"type", "id", "name", "input"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: item.type = in.read_string(); break;
            case 1: item.id = in.read_string(); break;
            case 2: item.name = in.read_string(); break;
            // The input is taken as a whole JSON value of whatever shape, since its form depends
            // on the tool.
            case 3: item.input = in.read_value(); break;
        }
    }
    fields.require({0, 1, 2, 3});
    return item;
}

OpenCodeToolResultItem read_opencode_tool_result_item(json::Reader& in) {
    OpenCodeToolResultItem item;
    json::RecordReader fields(in, "struct ToolResult", {"type", "tool_use_id", "content", "is_error"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: item.type = in.read_string(); break;
            case 1: item.tool_use_id = in.read_string(); break;
            case 2: item.content = in.read_string(); break;
            case 3: item.is_error = optional_of(in, [](json::Reader& r) { return r.read_bool(); }); break;
        }
    }
    // `is_error` (3) is not in the list, so a tool result without that key still fits and leaves
    // the flag unset.
    fields.require({0, 1, 2});
    return item;
}

OpenCodeFileItem read_opencode_file_item(json::Reader& in) {
    OpenCodeFileItem item;
    json::RecordReader fields(in, "struct File", {"type", "filename", "mime", "url"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: item.type = in.read_string(); break;
            case 1: item.filename = in.read_string(); break;
            case 2: item.mime = in.read_string(); break;
            case 3: item.url = in.read_string(); break;
        }
    }
    fields.require({0, 1, 2, 3});
    return item;
}

OpenCodePatchItem read_opencode_patch_item(json::Reader& in) {
    OpenCodePatchItem item;
    json::RecordReader fields(in, "struct Patch", {"type", "files", "hash"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: item.type = in.read_string(); break;
            case 1:
                // This break leaves the switch and not the field loop: when the value is no array,
                // `files` stays empty and control goes back to next().
                if (!in.begin_array("a sequence")) break;
                while (in.next_element()) item.files.push_back(in.read_string());
                break;
            case 2: item.hash = in.read_string(); break;
        }
    }
    fields.require({0, 1, 2});
    return item;
}

// Decodes from the value tree and not from the caller's reader, so a variant that does not fit
// gives none and leaves that reader without a failure. The reason for the misfit is dropped.
template <typename Decode>
std::optional<OpenCodeJsonLContent> try_variant(const nlohmann::json& value, Decode decode) {
    auto item = json::decode_value(value, decode);
    if (!item) return std::nullopt;
    return OpenCodeJsonLContent(std::move(*item));
}

// The first variant, in declaration order, that fits the element.
std::optional<OpenCodeJsonLContent> read_opencode_content(json::Reader& in) {
    // The element is read once into a tree because up to five variants may have to look at it, and
    // the reader moves on as it reads.
    const nlohmann::json value = in.read_value();
    // A failure already in the reader keeps its own message; it is not replaced by the one about
    // variants.
    if (!in.ok()) return std::nullopt;
    if (!value.is_object()) {
        in.fail(kNoVariant);
        return std::nullopt;
    }
    // Order matters when an object has the keys of more than one variant. Items written by this
    // code find their own variant again, because each lacks a required key of every variant tried
    // before it: a patch item, tried last, has no `text`, `id`, `tool_use_id` or `filename`. A new
    // variant needs the same property.
    auto item = try_variant(value, read_opencode_text_item);
    if (!item) item = try_variant(value, read_opencode_tool_use_item);
    if (!item) item = try_variant(value, read_opencode_tool_result_item);
    if (!item) item = try_variant(value, read_opencode_file_item);
    if (!item) item = try_variant(value, read_opencode_patch_item);
    if (!item) in.fail(kNoVariant);
    return item;
}

std::vector<OpenCodeJsonLContent> read_opencode_content_list(json::Reader& in) {
    std::vector<OpenCodeJsonLContent> content;
    if (!in.begin_array("a sequence")) return content;
    while (in.next_element()) {
        auto item = read_opencode_content(in);
        // None comes back only after the reader has failed, so stopping here loses no error; the
        // items read so far are returned, but the failure stays in the reader.
        if (!item) break;
        content.push_back(std::move(*item));
    }
    return content;
}

OpenCodeJsonLMessage read_opencode_jsonl_message(json::Reader& in) {
    OpenCodeJsonLMessage message;
    json::RecordReader fields(in, "struct OpenCodeJsonLMessage", {"role", "content"});
    while (auto field = fields.next()) {
        if (*field == 0) message.role = in.read_string();
        else message.content = read_opencode_content_list(in);
    }
    fields.require({0, 1});
    return message;
}

OpenCodeJsonLEntry read_opencode_jsonl_entry(json::Reader& in) {
    OpenCodeJsonLEntry entry;
    // The key here is `sessionId`, while OpenCode's own message files use `sessionID`. The two
    // formats are read separately, and the spelling has to match serialize_opencode_jsonl_entry.
    json::RecordReader fields(in, "struct OpenCodeJsonLEntry", {"sessionId", "timestamp", "type", "message", "cwd"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: entry.session_id = in.read_string(); break;
            case 1: entry.timestamp = in.read_string(); break;
            case 2: entry.type = in.read_string(); break;
            case 3: entry.message = read_opencode_jsonl_message(in); break;
            case 4: entry.cwd = optional_of(in, read_text); break;
        }
    }
    fields.require({0, 1, 2, 3});
    return entry;
}

}  // namespace

void serialize_opencode_jsonl_content(platform::JsonWriter& out, const OpenCodeJsonLContent& item) {
    out.begin_object();
    // The overload is chosen at compile time for each alternative, so a type added to the variant
    // without its own write_item does not compile.
    std::visit([&](const auto& variant) { write_item(out, variant); }, item);
    out.end_object();
}

void serialize_opencode_jsonl_message(platform::JsonWriter& out, const OpenCodeJsonLMessage& message) {
    out.begin_object();
    out.member("role", message.role);
    out.key("content");
    out.begin_array();
    for (const OpenCodeJsonLContent& item : message.content) serialize_opencode_jsonl_content(out, item);
    out.end_array();
    out.end_object();
}

void serialize_opencode_jsonl_entry(platform::JsonWriter& out, const OpenCodeJsonLEntry& entry) {
    out.begin_object();
    out.member("sessionId", entry.session_id);
    out.member("timestamp", entry.timestamp);
    out.member("type", entry.type);
    out.key("message");
    serialize_opencode_jsonl_message(out, entry.message);
    // Left out when unset; the reader does not require `cwd`, so such a line reads back with it
    // unset.
    if (entry.cwd) out.member("cwd", *entry.cwd);
    out.end_object();
}

std::vector<std::string> serialize_opencode_entries(const std::vector<OpenCodeJsonLEntry>& entries) {
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const OpenCodeJsonLEntry& entry : entries) {
        // Each entry gets its own string and writer, so one that fails leaves no partial text in
        // the result and does not affect the next. The status is checked once the whole entry is
        // written. The result can be shorter than `entries`, so positions in the two need not
        // match.
        std::string line;
        platform::JsonWriter out(line);
        serialize_opencode_jsonl_entry(out, entry);
        if (out.status()) lines.push_back(std::move(line));
    }
    return lines;
}

Result<OpenCodeJsonLEntry> parse_opencode_jsonl_line(std::string_view line) {
    return json::decode_text(line, read_opencode_jsonl_entry);
}

}  // namespace sessalink::providers::opencode
