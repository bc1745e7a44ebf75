/*
 * Reads Cursor's JSON documents, the session metadata and the two message forms, into their
 * records, and names a chat's project. The public readers check the text for UTF-8, then decode it
 * field by field through a RecordReader, whose key list gives each field its index. Content blocks
 * take two steps, because the tag that tells their kind may come last: read_block collects the
 * members, then decode_tagged decodes those the kind knows. Errors found on the way are put into
 * the reader, which fails the whole document.
 */
#include "providers/cursor/types.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/json_read.h"
#include "platform/path_component.h"
#include "platform/utf8_text.h"

namespace sessalink::providers::cursor {
namespace {

using platform::json::Reader;
using platform::json::RecordReader;
using platform::json::ValueReader;

// A block's members other than "type", in the order met.
using Members = std::vector<std::pair<std::string, nlohmann::json>>;

// The kind's own fields as one object: unknown keys are dropped, a known key met twice fails.
Result<nlohmann::json> known_fields(const Members& members, std::initializer_list<std::string_view> keys) {
    // Duplicates are looked for here because assigning to a JSON object would silently replace the
    // first value. A repeated key the kind does not know is dropped before that check and does no
    // harm.
    nlohmann::json fields = nlohmann::json::object();
    for (const auto& [key, value] : members) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
        if (fields.contains(key)) return fail(fmt::format("duplicate field `{}`", key));
        fields[key] = value;
    }
    return fields;
}

// The collected fields are decoded a second time, as a document of their own, so a kind's fields
// get the same type and presence checks as a top-level record.
template <typename Decode>
auto decode_kind(const Members& members, std::initializer_list<std::string_view> keys, Decode decode)
    -> Result<CursorContentBlock> {
    auto fields = known_fields(members, keys);
    if (!fields) return std::unexpected(std::move(fields.error()));
    auto block = platform::json::decode_value(*fields, decode);
    if (!block) return std::unexpected(std::move(block.error()));
    return CursorContentBlock(std::move(*block));
}

// The keys given to decode_kind and to the RecordReader must match in each branch: a key missing
// from the first list is dropped before the reader sees it. The case labels and require() use
// positions in the second list, so reordering it means changing them too.
Result<CursorContentBlock> decode_tagged(std::string_view tag, const Members& members) {
    if (tag == "text") {
        return decode_kind(members, {"text"}, [](Reader& in) {
            CursorText block;
            RecordReader fields(in, "struct variant ContentBlock::Text", {"text"});
            while (auto field = fields.next()) block.text = in.read_string();
            fields.require({0});
            return block;
        });
    }
    if (tag == "tool-call") {
        return decode_kind(members, {"toolCallId", "toolName", "args"}, [](Reader& in) {
            CursorToolCall block;
            RecordReader fields(in, "struct variant ContentBlock::ToolCall", {"toolCallId", "toolName", "args"});
            while (auto field = fields.next()) {
                switch (*field) {
                    case 0: block.toolCallId = in.read_string(); break;
                    case 1: block.toolName = in.read_string(); break;
                    case 2: block.args = in.read_value(); break;
                }
            }
            fields.require({0, 1, 2});
            return block;
        });
    }
    if (tag == "tool-result") {
        return decode_kind(members, {"toolCallId", "output", "is_error"}, [](Reader& in) {
            CursorToolResult block;
            RecordReader fields(in, "struct variant ContentBlock::ToolResult", {"toolCallId", "output", "is_error"});
            while (auto field = fields.next()) {
                switch (*field) {
                    case 0: block.toolCallId = in.read_string(); break;
                    case 1: block.output = in.read_string(); break;
                    case 2: block.is_error = in.read_bool(); break;
                }
            }
            // Index 2 is left out, so a result without `is_error` is accepted and keeps the
            // record's default.
            fields.require({0, 1});
            return block;
        });
    }
    if (tag == "redacted-reasoning") {
        return decode_kind(members, {"data"}, [](Reader& in) {
            CursorRedactedReasoning block;
            RecordReader fields(in, "struct variant ContentBlock::RedactedReasoning", {"data"});
            while (auto field = fields.next()) block.data = in.read_string();
            fields.require({0});
            return block;
        });
    }
    return fail(fmt::format("unknown variant `{}`, expected one of `text`, `tool-call`, `tool-result`, "
                            "`redacted-reasoning`",
                            tag));
}

// An internally tagged block: the "type" member may stand anywhere, so the whole object is read
// before the kind's fields are.
CursorContentBlock read_block(Reader& in) {
    // The empty block returned on a failure is a filler. The error lies in the reader, so callers
    // must go by the reader's state and not by the block.
    if (!in.begin_object("internally tagged enum ContentBlock")) return {};
    std::optional<std::string> tag;
    Members members;
    while (auto key = in.next_key()) {
        if (*key != "type") {
            members.emplace_back(std::move(*key), in.read_value());
            continue;
        }
        // The tag is tested before its second value is read, so a repeated "type" fails even when
        // both values are equal.
        if (tag) {
            in.fail("duplicate field `type`");
            return {};
        }
        nlohmann::json value = in.read_value();
        // A failed read leaves no value worth judging; going on would raise a type error on top of
        // the real one.
        if (!in.ok()) return {};
        if (!value.is_string()) {
            in.fail(fmt::format("invalid type: {}, expected variant identifier", platform::json::describe(value)));
            return {};
        }
        tag = value.get<std::string>();
    }
    // The loop ends at the closing brace and on a read error alike, so this must come before the
    // missing tag is reported.
    if (!in.ok()) return {};
    if (!tag) {
        in.fail("missing field `type`");
        return {};
    }
    auto block = decode_tagged(*tag, members);
    if (!block) {
        // The members were decoded apart from `in`, so the error has to be carried over to fail
        // the enclosing message.
        in.fail(block.error());
        return {};
    }
    return std::move(*block);
}

template <typename Decode>
auto decode_document(std::string_view text, Decode decode) -> decltype(platform::json::decode_text(text, decode)) {
    // Checked before parsing, so badly encoded text fails with the encoding error whatever its
    // JSON looks like.
    if (auto utf8 = platform::json::check_utf8(text); !utf8) return std::unexpected(std::move(utf8.error()));
    return platform::json::decode_text(text, decode);
}

}  // namespace

Result<SessionMetadata> read_session_metadata_json(std::string_view text) {
    return decode_document(text, [](Reader& in) {
        SessionMetadata metadata;
        RecordReader fields(in, "struct SessionMetadata",
                            {"agentId", "latestRootBlobId", "name", "mode", "createdAt", "lastUsedModel"});
        while (auto field = fields.next()) {
            switch (*field) {
                case 0: metadata.agentId = in.read_string(); break;
                case 1: metadata.latestRootBlobId = in.read_string(); break;
                case 2: metadata.name = in.read_string(); break;
                case 3: metadata.mode = in.read_string(); break;
                // Signed milliseconds since the epoch, as the scanner's use of it shows; a value
                // that does not fit 64 bits has no place here.
                case 4: metadata.createdAt = in.read_i64(); break;
                case 5: metadata.lastUsedModel = in.read_string(); break;
            }
        }
        // All six are needed: metadata without a "mode", for instance, fails as a whole.
        fields.require({0, 1, 2, 3, 4, 5});
        return metadata;
    });
}

Result<JsonMessage> read_json_message(std::string_view text) {
    return decode_document(text, [](Reader& in) {
        JsonMessage message;
        RecordReader fields(in, "struct JsonMessage", {"id", "role", "content"});
        while (auto field = fields.next()) {
            switch (*field) {
                case 0: message.id = in.read_string(); break;
                case 1: message.role = in.read_string(); break;
                case 2: message.content = in.read_value(); break;
            }
        }
        // The id may be absent. The content is kept as a plain JSON value, so its shape is not
        // checked at this stage.
        fields.require({1, 2});
        return message;
    });
}

Result<ComplexMessage> read_complex_message(std::string_view text) {
    return decode_document(text, [](Reader& in) {
        ComplexMessage message;
        RecordReader fields(in, "struct ComplexMessage", {"id", "role", "content"});
        while (auto field = fields.next()) {
            switch (*field) {
                case 0: message.id = in.read_string(); break;
                case 1: message.role = in.read_string(); break;
                case 2:
                    // This break leaves the switch, not the loop; the failed array start is
                    // recorded in the reader.
                    if (!in.begin_array("a sequence")) break;
                    while (in.next_element()) message.content.push_back(read_block(in));
                    break;
            }
        }
        // Here the id is required, unlike in read_json_message, so a message without one is
        // readable there and fails here.
        fields.require({0, 1, 2});
        return message;
    });
}

// The path "/home/me/app" gives "app". Without a path, or when its last component is absent or not
// UTF-8, the chat's own name stands in, so the result is empty only if that name is.
std::string cursor_project_name(const std::optional<std::string>& project_path, const SessionMetadata& metadata) {
    if (project_path) {
        auto last = platform::last_path_component(*project_path);
        if (last && platform::is_valid_utf8(*last)) return std::string(*last);
    }
    return metadata.name;
}

}  // namespace sessalink::providers::cursor
