/*
 * Converts intermediate transcript lines into canonical ones, one output line for each entry. A
 * line is parsed, given a unique id, mapped to canonical type, role and content, and appended; the
 * first failure discards the whole output. Ids depend on what was handed out before, so one object
 * has to see a transcript's entries in order. A checkpoint allows the ids given since then to be
 * taken back.
 */
#include "providers/opencode/converter.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "canonical/canonical_writer.h"
#include "platform/line_reader.h"
#include "platform/time_format.h"
#include "platform/utf8_text.h"
#include "platform/uuid.h"

namespace sessalink::providers::opencode {
namespace {

// Joins several lambdas into one visitor. The using line puts their call operators into one
// overload set; without it the call would be ambiguous.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;  // clang has no aggregate deduction for this form

// Tool results count as user turns and tool calls as assistant turns; an unknown type becomes Meta
// instead of an error.
CanonicalEntryType canonical_type(std::string_view type) {
    if (type == "user" || type == "tool_result") return CanonicalEntryType::User;
    if (type == "assistant" || type == "tool_use") return CanonicalEntryType::Assistant;
    return CanonicalEntryType::Meta;
}

// Only a lone text stays a plain string; two texts become two blocks. If conversion drops
// everything, the content is an empty string, not an empty list.
ContentValue canonical_content(const std::vector<OpenCodeJsonLContent>& items) {
    if (items.size() == 1) {
        if (const auto* text = std::get_if<OpenCodeTextItem>(&items.front())) return text->text;
    }
    std::vector<ContentBlock> blocks = convert_opencode_content(items);
    if (blocks.empty()) return std::string();
    return blocks;
}

// Canonical lines carry the one time form of every transcript; a text that names no time is kept.
std::string canonical_time(const std::string& timestamp) {
    auto instant = platform::parse_rfc3339(timestamp);
    return instant ? platform::format_canonical_time(*instant) : timestamp;
}

}  // namespace

// Repeats get the suffixes -2, -3 and so on, and `used_` catches clashes with ids asked for
// directly. After requests for "a" and "a-2", a second "a" tries "a-2", finds it used and gets
// "a-3".
std::string OpenCodeCanonicalEntries::unique_uuid(const std::string& uuid) {
    std::size_t& taken = taken_[uuid];
    const std::size_t taken_before = taken;
    std::string candidate = taken == 0 ? uuid : fmt::format("{}-{}", uuid, taken + 1);
    while (!used_.insert(candidate).second) candidate = fmt::format("{}-{}", uuid, ++taken + 1);
    ++taken;
    if (given_since_checkpoint_) given_since_checkpoint_->push_back({uuid, taken_before, candidate});
    return candidate;
}

// Starts an empty record, so ids given before this call can no longer be taken back.
void OpenCodeCanonicalEntries::checkpoint() { given_since_checkpoint_.emplace(); }

void OpenCodeCanonicalEntries::rewind() {
    if (!given_since_checkpoint_) return;
    // Newest first, because an id may have been asked for repeatedly: two requests for "a"
    // recorded counts 0 and 1, and only undoing them backwards ends at 0.
    for (auto given = given_since_checkpoint_->rbegin(); given != given_since_checkpoint_->rend(); ++given) {
        used_.erase(given->uuid);
        taken_[given->asked] = given->taken_before;
    }
    // The checkpoint itself stays in force, so later ids can be rewound too.
    given_since_checkpoint_->clear();
}

CanonicalEntry OpenCodeCanonicalEntries::next(const OpenCodeJsonLEntry& entry) {
    CanonicalEntry canonical;
    // Built from the timestamp as written, so a repeated conversion gives the same ids; an entry
    // without a session id gets a random one.
    canonical.uuid = unique_uuid(entry.session_id.empty() ? platform::uuid_v4()
                                                          : fmt::format("{}-{}", entry.session_id, entry.timestamp));
    canonical.timestamp = canonical_time(entry.timestamp);
    canonical.type = canonical_type(entry.type);
    canonical.session_id = entry.session_id;
    canonical.provider = "opencode";
    canonical.cwd = entry.cwd;
    canonical.user_type = "external";
    canonical.message.role = entry.type == "tool_result" ? "user" : entry.message.role;
    canonical.message.content = canonical_content(entry.message.content);
    // Keeps the exact type, which `canonical_type` merges with others.
    canonical.provider_metadata = nlohmann::json{{"opencode_type", entry.type}};
    return canonical;
}

std::optional<ContentBlock> convert_opencode_content_item(const OpenCodeJsonLContent& item) {
    return std::visit(
        Overloaded{
            [](const OpenCodeTextItem& text) -> std::optional<ContentBlock> { return TextBlock{text.text}; },
            [](const OpenCodeToolUseItem& use) -> std::optional<ContentBlock> {
                return ToolUseBlock{use.id, use.name, use.input};
            },
            [](const OpenCodeToolResultItem& result) -> std::optional<ContentBlock> {
                // The one case that yields no block.
                if (result.tool_use_id.empty() || result.content.empty()) return std::nullopt;
                return ToolResultBlock{result.tool_use_id, result.content, result.is_error};
            },
            [](const OpenCodeFileItem& file) -> std::optional<ContentBlock> {
                return TextBlock{fmt::format("[File: {} ({})] URL: {}", file.filename, file.mime, file.url)};
            },
            [](const OpenCodePatchItem& patch) -> std::optional<ContentBlock> {
                // Patches become text: files a.c and b.c with hash h give "[Patch: 2 files, hash:
                // h] Files: a.c, b.c".
                return TextBlock{fmt::format("[Patch: {} files, hash: {}] Files: {}", patch.files.size(), patch.hash,
                                             fmt::join(patch.files, ", "))};
            },
        },
        item);
}

std::vector<ContentBlock> convert_opencode_content(const std::vector<OpenCodeJsonLContent>& items) {
    std::vector<ContentBlock> blocks;
    for (const OpenCodeJsonLContent& item : items) {
        if (auto block = convert_opencode_content_item(item)) blocks.push_back(std::move(*block));
    }
    return blocks;
}

std::expected<std::string, OpenCodeConversionError> convert_opencode_entries(std::string_view text) {
    std::string transcript;
    OpenCodeCanonicalEntries entries;
    const std::vector<std::string_view> lines = platform::split_lines(text);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (platform::is_blank(lines[index])) continue;
        auto entry = parse_opencode_jsonl_line(lines[index]);
        if (!entry) {
            return std::unexpected(
                OpenCodeConversionError{fmt::format("Failed to parse OpenCode JSONL line {}", index), entry.error()});
        }
        if (auto written = append_transcript_line(transcript, entries.next(*entry)); !written) {
            return std::unexpected(OpenCodeConversionError{
                fmt::format("Failed to serialize canonical message at line {}", index), written.error()});
        }
    }
    return transcript;
}

}  // namespace sessalink::providers::opencode
