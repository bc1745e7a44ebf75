/*
 * Turns a folder of JSON files into message or part records. messages() and parts() hand
 * read_folder a pair of readers; read_folder walks the directory and calls read for each matching
 * file, which loads the text into the shared buffer, tries the fast reader and falls back to the
 * strict one. The assign_ helpers share a contract: true means the value was taken or may be
 * skipped, false abandons the whole fast record. As a refused record is thrown away, a helper may
 * leave its target half filled.
 */
#include "providers/opencode/record_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include <dirent.h>

#include <fmt/format.h>

#include "platform/json_fast.h"
#include "platform/json_writer.h"
#include "platform/regular_file.h"
#include "platform/utf8_text.h"

namespace sessalink::providers::opencode {
namespace {

using platform::json::read_listed_members;
using simdjson::dom::element;
using simdjson::dom::element_type;

// Fast readers give false wherever the strict reader might read otherwise or fail; the text then
// goes to the strict reader.

bool assign_text(element value, std::string& out) {
    std::string_view text;
    // Null is not a string, so it fails here: a field without an optional around it cannot take
    // null on the fast way.
    if (value.get_string().get(text) != simdjson::SUCCESS) return false;
    // The view points into storage owned by the parser, which the next parse reuses, so the record
    // needs its own copy.
    out.assign(text);
    return true;
}

// Null counts as absent and leaves `out` untouched. Anything else must be a string; `out` is
// engaged before the check, which is harmless because a false drops the record.
bool assign_text(element value, std::optional<std::string>& out) {
    if (value.is_null()) return true;
    return assign_text(value, out.emplace());
}

// Takes only numbers simdjson types as INT64. Both 5.0 (a DOUBLE) and 9223372036854775808 (a
// UINT64, one past the signed range) give false and leave the decision to the strict reader.
bool assign_i64(element value, std::optional<std::int64_t>& out) {
    if (value.is_null()) return true;
    if (value.type() != element_type::INT64) return false;
    // The type test above is what makes the unchecked access valid.
    out = value.get_int64().value_unsafe();
    return true;
}

// Accepts every JSON number form, since a whole cost such as 0 or 2 is typed as an integer
// although the field is a double. Integers beyond 2^53 may round in the cast.
bool assign_f64(element value, std::optional<double>& out) {
    switch (value.type()) {
        case element_type::NULL_VALUE: return true;
        case element_type::INT64: out = static_cast<double>(value.get_int64().value_unsafe()); return true;
        case element_type::UINT64: out = static_cast<double>(value.get_uint64().value_unsafe()); return true;
        case element_type::DOUBLE: out = value.get_double().value_unsafe(); return true;
        default: return false;
    }
}

bool assign_flag(element value, std::optional<bool>& out) {
    if (value.is_null()) return true;
    return value.get_bool().get(out.emplace()) == simdjson::SUCCESS;
}

// One item that is not a string, null included, refuses the whole list. An empty array gives an
// engaged, empty vector, which stays distinct from null.
bool assign_texts(element value, std::optional<std::vector<std::string>>& out) {
    if (value.is_null()) return true;
    simdjson::dom::array items;
    if (value.get_array().get(items) != simdjson::SUCCESS) return false;
    auto& texts = out.emplace();
    for (element item : items) {
        if (!assign_text(item, texts.emplace_back())) return false;
    }
    return true;
}

// Counts container levels recursively: 5 gives 0, [] gives 1, and {"a":[1]} gives 2, from 0 for
// the 1, 1 for the array and 2 for the object.
std::size_t nesting(element value) {
    std::size_t deepest = 0;
    simdjson::dom::array items;
    simdjson::dom::object object;
    if (value.get_array().get(items) == simdjson::SUCCESS) {
        for (element item : items) deepest = std::max(deepest, nesting(item));
    } else if (value.get_object().get(object) == simdjson::SUCCESS) {
        for (simdjson::dom::key_value_pair field : object) deepest = std::max(deepest, nesting(field.value));
    } else {
        return 0;
    }
    return deepest + 1;
}

// The same measure for nlohmann values. It must count exactly like the overload above, because
// both results are compared with kDeepestToolInput. Iterating an object yields its values, so one
// loop serves arrays and objects.
std::size_t nesting(const nlohmann::json& value) {
    if (!value.is_structured()) return 0;
    std::size_t deepest = 0;
    for (const auto& item : value) deepest = std::max(deepest, nesting(item));
    return deepest + 1;
}

// Stores the input as JSON text instead of a parsed tree. Null leaves `out` as the caller set it,
// which fast_part makes a JSON null.
bool assign_input(element value, FreeFormJson& out) {
    if (value.is_null()) return true;
    // Depth 123 passes and 124 is refused. fits_transcript_line relies on this check when it
    // accepts text inputs without measuring them.
    if (nesting(value) > kDeepestToolInput) return false;
    auto text = platform::write_json(value);
    if (!text) return false;
    out = SortedJsonText{std::move(*text)};
    return true;
}

// The callback receives a key's position in kKeys, so the array order and the case numbers must
// change together. The same holds for the other readers here.
bool assign_time(element value, OpenCodeTime& out) {
    static constexpr std::array<std::string_view, 4> kKeys = {"created", "initialized", "updated", "completed"};
    return read_listed_members(value, kKeys, 0, [&](std::size_t key, element member) {
        switch (key) {
            case 0: return assign_i64(member, out.created);
            case 1: return assign_i64(member, out.initialized);
            case 2: return assign_i64(member, out.updated);
            default: return assign_i64(member, out.completed);
        }
    });
}

bool assign_part_time(element value, std::optional<OpenCodePartTime>& out) {
    static constexpr std::array<std::string_view, 2> kKeys = {"start", "end"};
    if (value.is_null()) return true;
    auto& time = out.emplace();
    return read_listed_members(value, kKeys, 0, [&](std::size_t key, element member) {
        return assign_i64(member, key == 0 ? time.start : time.end);
    });
}

// Fills the state but sends its input to the separate `input` target, so `state.input` stays null.
// An object without a status is refused.
bool assign_tool_state(element value, std::optional<OpenCodeToolState>& out, FreeFormJson& input) {
    static constexpr std::array<std::string_view, 6> kKeys = {"status", "input", "output", "metadata", "title", "time"};
    if (value.is_null()) return true;
    auto& state = out.emplace();
    bool has_status = false;
    const bool read = read_listed_members(value, kKeys, 0, [&](std::size_t key, element member) {
        switch (key) {
            case 0: has_status = true; return assign_text(member, state.status);
            case 1: return assign_input(member, input);
            case 2: return assign_text(member, state.output);
            // metadata is a known key whose value is dropped, whatever its type.
            case 3: return true;
            case 4: return assign_text(member, state.title);
            default: return assign_part_time(member, state.time);
        }
    });
    return read && has_status;
}

// cache is an object nested in tokens, so its two counts are read by a second pass with its own
// key list. A null cache stays absent.
bool assign_tokens(element value, std::optional<OpenCodeTokens>& out) {
    static constexpr std::array<std::string_view, 4> kKeys = {"input", "output", "reasoning", "cache"};
    static constexpr std::array<std::string_view, 2> kCacheKeys = {"write", "read"};
    if (value.is_null()) return true;
    auto& tokens = out.emplace();
    return read_listed_members(value, kKeys, 0, [&](std::size_t key, element member) {
        switch (key) {
            case 0: return assign_i64(member, tokens.input);
            case 1: return assign_i64(member, tokens.output);
            case 2: return assign_i64(member, tokens.reasoning);
            default:
                if (member.is_null()) return true;
                auto& cache = tokens.cache.emplace();
                return read_listed_members(member, kCacheKeys, 0, [&](std::size_t cache_key, element count) {
                    return assign_i64(count, cache_key == 0 ? cache.write : cache.read);
                });
        }
    });
}

// All four keys are required. Each one met sets its bit in `seen`: with only id and role the mask
// is 0b0011, not 0b1111, and the message is refused.
std::optional<OpenCodeMessage> fast_message(element value) {
    static constexpr std::array<std::string_view, 4> kKeys = {"id", "role", "time", "sessionID"};
    OpenCodeMessage message;
    std::uint32_t seen = 0;
    const bool read = read_listed_members(value, kKeys, 0, [&](std::size_t key, element member) {
        seen |= 1u << key;
        switch (key) {
            case 0: return assign_text(member, message.id);
            case 1: return assign_text(member, message.role);
            case 2: return assign_time(member, message.time);
            default: return assign_text(member, message.session_id);
        }
    });
    if (!read || seen != 0b1111) return std::nullopt;
    return message;
}

// Only id, type, messageID and sessionID must be present; other listed keys may be missing and
// leave their fields unset.
std::optional<OpenCodePartContent> fast_part(element value) {
    static constexpr std::array<std::string_view, 19> kKeys = {
        "id",     "type", "text",  "synthetic", "time",     "messageID", "sessionID", "tool", "callID", "state",
        "tokens", "cost", "files", "hash",      "snapshot", "filename",  "mime",      "url",  "source"};
    // Bits are positions in kKeys: 0 id, 1 type, 5 messageID, 6 sessionID. Reordering the array
    // without changing these shifts would demand the wrong keys.
    constexpr std::uint32_t kRequired = (1u << 0) | (1u << 1) | (1u << 5) | (1u << 6);
    OpenCodePartContent content{.part = {}, .tool_input = nlohmann::json()};
    OpenCodePart& part = content.part;
    std::uint32_t seen = 0;
    const bool read = read_listed_members(value, kKeys, 0, [&](std::size_t key, element member) {
        seen |= 1u << key;
        switch (key) {
            case 0: return assign_text(member, part.id);
            case 1: return assign_text(member, part.type);
            case 2: return assign_text(member, part.text);
            case 3: return assign_flag(member, part.synthetic);
            case 4: return assign_part_time(member, part.time);
            case 5: return assign_text(member, part.message_id);
            case 6: return assign_text(member, part.session_id);
            case 7: return assign_text(member, part.tool);
            case 8: return assign_text(member, part.call_id);
            case 9: return assign_tool_state(member, part.state, content.tool_input);
            case 10: return assign_tokens(member, part.tokens);
            case 11: return assign_f64(member, part.cost);
            case 12: return assign_texts(member, part.files);
            case 13: return assign_text(member, part.hash);
            case 14: return assign_text(member, part.snapshot);
            case 15: return assign_text(member, part.filename);
            case 16: return assign_text(member, part.mime);
            case 17: return assign_text(member, part.url);
            // Only source, at position 18, lands here; it is accepted and left null, as
            // part_content does for strictly read parts.
            default: return true;
        }
    });
    // Masking first lets optional keys set further bits without affecting the test.
    if (!read || (seen & kRequired) != kRequired) return std::nullopt;
    return content;
}

}  // namespace

// Brings a strictly read part into the shape fast_part produces, so callers cannot tell which
// reader was used. A missing input leaves tool_input a JSON null.
OpenCodePartContent part_content(OpenCodePart part) {
    OpenCodePartContent content{.part = std::move(part), .tool_input = nlohmann::json()};
    content.part.source.reset();
    if (auto& state = content.part.state) {
        if (state->input) content.tool_input = std::move(*state->input);
        // Moving the value out leaves the optional engaged, so it has to be reset explicitly.
        state->input.reset();
        state->metadata.reset();
    }
    return content;
}

bool fits_transcript_line(const FreeFormJson& input) {
    const auto* parsed = std::get_if<nlohmann::json>(&input);
    // A text input was measured by assign_input before it was stored; only a parsed one can still
    // be too deep.
    return !parsed || nesting(*parsed) <= kDeepestToolInput;
}

// Reads matching files one after another and gives up at the first that fails, so a caller gets
// either the whole folder or an error, never a partial list.
template <typename Record, typename Fast, typename Strict>
Result<std::vector<Record>> OpenCodeRecordReader::read_folder(const std::filesystem::path& folder,
                                                              std::string_view kind, Fast fast, Strict strict) {
    std::vector<Record> records;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) {
        // errno is saved first because the path_exists call below may overwrite it.
        const std::error_code error(errno, std::system_category());
        if (!path_exists(folder)) return records;
        return fail(fmt::format("Failed to read {} directory: {}", kind, error.message()));
    }
    // As a directory listing ends at its first failure, so does this one.
    while (const dirent* entry = ::readdir(listing.get())) {
        // Compares the last extension only: "a.json" is read, "a.json.tmp" is not, and neither is
        // a file named just ".json", which has no extension by std::filesystem's rules.
        if (std::filesystem::path(entry->d_name).extension() != ".json") continue;
        // Opening by name relative to the listed directory's descriptor keeps the read in that
        // directory even if its path is renamed meanwhile. d_name is used before the next readdir
        // call, which may overwrite it.
        auto record = read<Record>(::dirfd(listing.get()), entry->d_name, kind, fast, strict);
        if (!record) return std::unexpected(std::move(record.error()));
        records.push_back(std::move(*record));
    }
    return records;
}

template <typename Record, typename Fast, typename Strict>
Result<Record> OpenCodeRecordReader::read(int folder, const char* name, std::string_view kind, Fast fast, Strict strict) {
    // A rare large file does not keep its buffer for the rest of the scan.
    constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
    // Runs on every way out, errors included, and after the returned record is built. A buffer
    // with more than 1 MiB of capacity (1 << 20 bytes) is replaced by an empty one; smaller ones
    // are kept for the next file.
    struct Release {
        std::string& buffer;
        platform::json::FastParser& parser;
        ~Release() {
            if (buffer.capacity() > kKeptBytes) buffer = std::string();
            parser.shrink();
        }
    } release{buffer_, parser_};

    if (auto read = platform::read_regular_file_at(folder, name, buffer_, platform::longest_line()); !read) {
        return fail(fmt::format("Failed to read {} file: {}", kind, read.error()));
    }
    // simdjson may read up to SIMDJSON_PADDING bytes past the end of the text, so that room must
    // exist in the buffer. Reserving can move the text, hence it comes before data() is taken.
    buffer_.reserve(buffer_.size() + simdjson::SIMDJSON_PADDING);
    if (auto parsed = parser_.parse_as_is(
            simdjson::padded_string_view(buffer_.data(), buffer_.size(), buffer_.capacity()))) {
        // An empty fast result is not an error; control falls through and the strict reader
        // decides on the same buffer.
        if (auto record = fast(*parsed)) return std::move(*record);
    }
    // Needed only on this way, since simdjson checks UTF-8 itself while parsing. It also gives bad
    // encoding its own message instead of a JSON parse error.
    if (!platform::is_valid_utf8(buffer_)) {
        return fail(fmt::format("Failed to read {} file: stream did not contain valid UTF-8", kind));
    }
    auto record = strict(buffer_);
    if (!record) return fail(fmt::format("Failed to parse {} JSON: {}", kind, record.error()));
    return std::move(*record);
}

Result<std::vector<OpenCodeMessage>> OpenCodeRecordReader::messages(const std::filesystem::path& folder) {
    return read_folder<OpenCodeMessage>(folder, "message", fast_message, parse_opencode_message_json);
}

// The strict parser yields a plain OpenCodePart, so the lambda passes it through part_content to
// match the record type of fast_part.
Result<std::vector<OpenCodePartContent>> OpenCodeRecordReader::parts(const std::filesystem::path& folder) {
    return read_folder<OpenCodePartContent>(folder, "part", fast_part,
                                            [](std::string_view text) -> Result<OpenCodePartContent> {
                                                auto part = parse_opencode_part_json(text);
                                                if (!part) return std::unexpected(std::move(part.error()));
                                                return part_content(std::move(*part));
                                            });
}

}  // namespace sessalink::providers::opencode
