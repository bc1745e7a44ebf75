#include "providers/cursor/scanner.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "canonical/canonical_writer.h"
#include "logs/app_log.h"
#include "logs/logging.h"
#include "platform/atomic_file.h"
#include "platform/time_format.h"
#include "platform/utf8_text.h"
#include "providers/common/cache_path.h"
#include "providers/common/parallel_scan.h"
#include "providers/common/tracked_files.h"
#include "providers/cursor/converter.h"
#include "providers/cursor/db.h"

namespace sessalink::providers::cursor {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kProvider = "cursor";

const Logger scanner_log{"sessalink_desktop::providers::cursor::scanner"};

void log(std::string_view level, const std::string& message) { write_provider_log_or_print(kProvider, level, message); }

Status create_parent_folders(const fs::path& path) {
    if (!path.has_parent_path()) return {};
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return fail(error.message());
    return {};
}

// A line that cannot be written is left out.
std::string cursor_canonical_text(std::span<const CanonicalEntry> entries) {
    std::string text;
    for (const CanonicalEntry& entry : entries) (void)append_transcript_line(text, entry);
    return text;
}

std::string discovery_failure(const fs::path& home, std::string_view prefix, const std::string& error) {
    return fmt::format("Cursor is not installed or the chats directory was not found at '{}'. Please check your "
                       "Cursor installation or update the home directory in settings. {}{}",
                       (home / "chats").string(), prefix, error);
}

Result<std::vector<CursorBlobRecord>> read_chat_records(const CursorSession& chat) {
    auto store = open_cursor_store(chat.store_path);
    if (!store) return std::unexpected(std::move(store.error()));
    return read_cursor_blobs(*store);
}

std::optional<SessionInfo::Instant> instant_of(const std::string& timestamp) {
    auto parsed = platform::parse_rfc3339(timestamp);
    if (!parsed) return std::nullopt;
    return *parsed;
}

std::string file_name_of(const fs::path& path) {
    std::string name = path.filename().native();
    if (name.empty() || !platform::is_valid_utf8(name)) return "unknown.jsonl";
    return name;
}

// The lines joined as `write_cursor_canonical_file` writes them, left staged for a batch.
struct StagedCursorFile {
    platform::StagedFile file;
    std::uint64_t size = 0;
};

Result<StagedCursorFile> stage_cursor_canonical_file(const fs::path& path, std::span<const CanonicalEntry> entries) {
    if (auto created = create_parent_folders(path); !created) return std::unexpected(std::move(created.error()));
    const std::string text = cursor_canonical_text(entries);
    auto staged = platform::stage_file(path, text);
    if (!staged) return std::unexpected(std::move(staged.error()));
    return StagedCursorFile{std::move(*staged), text.size()};
}

// One chat of the historical scan; nothing when it is not selected.
Result<std::optional<SessionInfo>> scan_chat(const CursorSession& chat,
                                             const std::optional<std::vector<std::string>>& selected_projects,
                                             ScannedFile& out) {
    auto records = read_chat_records(chat);
    if (!records) return std::unexpected(std::move(records.error()));
    if (records->empty()) return fail("Empty session (no messages)");
    std::vector<CanonicalEntry> lines = convert_cursor_chat(chat, *records).lines;
    if (lines.empty()) return fail("No valid messages after conversion");
    std::stable_sort(lines.begin(), lines.end(),
                     [](const CanonicalEntry& a, const CanonicalEntry& b) { return a.timestamp < b.timestamp; });

    const std::optional<std::string> cwd = lines.front().cwd;
    std::string project_name = cursor_project_name(cwd, chat.metadata);
    if (selected_projects &&
        std::find(selected_projects->begin(), selected_projects->end(), project_name) == selected_projects->end()) {
        return std::nullopt;
    }
    auto path = canonical_cache_path(kProvider, cwd, chat.session_id);
    if (!path) return fail(fmt::format("Failed to get canonical path: {}", path.error()));
    auto staged = stage_cursor_canonical_file(*path, lines);
    if (!staged) return fail(fmt::format("Failed to write canonical file: {}", staged.error()));

    SessionInfo info;
    info.provider = std::string(kProvider);
    info.project_name = std::move(project_name);
    info.session_id = chat.session_id;
    info.file_name = file_name_of(*path);
    info.file_path = std::move(*path);
    info.session_start_time = instant_of(lines.front().timestamp);
    info.session_end_time = instant_of(lines.back().timestamp);
    if (info.session_start_time && info.session_end_time) {
        info.duration_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(*info.session_end_time - *info.session_start_time).count();
    }
    info.file_size = staged->size;
    info.cwd = cwd;
    out.keep_copy(std::move(staged->file),
                  [](std::string_view error) { return fmt::format("Failed to write canonical file: {}", error); });
    return info;
}

struct ChatStats {
    std::size_t user_json = 0, user_protobuf = 0, assistant_json = 0, assistant_protobuf = 0, system = 0;
    std::size_t tool_use = 0, tool_result = 0;
};

ChatStats count_lines(const ConvertedChat& converted) {
    ChatStats stats;
    for (std::size_t i = 0; i < converted.lines.size(); ++i) {
        const MessageContent& message = converted.lines[i].message;
        const bool json = converted.from_json[i];
        if (message.role == "user") ++(json ? stats.user_json : stats.user_protobuf);
        else if (message.role == "assistant") ++(json ? stats.assistant_json : stats.assistant_protobuf);
        else if (message.role == "system") ++stats.system;
        if (const auto* blocks = std::get_if<std::vector<ContentBlock>>(&message.content)) {
            for (const ContentBlock& block : *blocks) {
                if (std::holds_alternative<ToolUseBlock>(block)) ++stats.tool_use;
                if (std::holds_alternative<ToolResultBlock>(block)) ++stats.tool_result;
            }
        }
    }
    return stats;
}

// One chat of the import: the number of lines it published (0 when it had none).
Result<std::size_t> import_chat(const CursorSession& chat, const events::EventBus& bus) {
    auto records = read_chat_records(chat);
    if (!records) return std::unexpected(std::move(records.error()));
    if (records->empty()) return 0;
    ConvertedChat converted = convert_cursor_chat(chat, *records);
    for (const std::string& failure : converted.failures) {
        scanner_log.warn(fmt::format("Failed to convert blob in session {}: {}", chat.session_id, failure));
    }
    const ChatStats stats = count_lines(converted);
    scanner_log.info(fmt::format(
        "Conversion stats for session {}: {} messages ({} user [{} JSON + {} protobuf], {} assistant [{} JSON + {} "
        "protobuf], {} system, {} tool_use, {} tool_result, {} skipped, {} failed)",
        chat.session_id, converted.lines.size(), stats.user_json + stats.user_protobuf, stats.user_json,
        stats.user_protobuf, stats.assistant_json + stats.assistant_protobuf, stats.assistant_json,
        stats.assistant_protobuf, stats.system, stats.tool_use, stats.tool_result, 0, converted.failures.size()));
    if (converted.lines.empty()) return 0;
    if (auto published = publish_cursor_chat(chat, converted.lines, bus); !published) {
        return std::unexpected(std::move(published.error()));
    }
    return converted.lines.size();
}

}  // namespace

ConvertedChat convert_cursor_chat(const CursorSession& chat, const std::vector<CursorBlobRecord>& records) {
    ConvertedChat converted;
    for (std::size_t index = 0; index < records.size(); ++index) {
        const CursorBlobRecord& record = records[index];
        auto lines = convert_cursor_message(record.message, record.data, chat.metadata.createdAt, index);
        if (!lines) {
            converted.failures.push_back(std::move(lines.error()));
            continue;
        }
        const bool json = std::holds_alternative<JsonMessage>(record.message);
        for (CanonicalEntry& line : *lines) {
            line.session_id = chat.session_id;
            if (!line.cwd && chat.project_path) line.cwd = chat.project_path;
            converted.lines.push_back(std::move(line));
            converted.from_json.push_back(json);
        }
    }
    return converted;
}

Status write_cursor_canonical_file(const fs::path& path, std::span<const CanonicalEntry> entries) {
    if (auto created = create_parent_folders(path); !created) return created;
    return platform::write_file_atomically(path, cursor_canonical_text(entries));
}

Status publish_cursor_chat(const CursorSession& chat, std::span<const CanonicalEntry> lines, const events::EventBus& bus) {
    auto path = canonical_cache_path(kProvider, chat.project_path, chat.session_id);
    if (!path) return std::unexpected(std::move(path.error()));
    if (auto written = write_cursor_canonical_file(*path, lines); !written) return written;
    auto size = get_file_size(*path);
    if (!size) return std::unexpected(std::move(size.error()));
    auto published = bus.publish_event(
        kProvider, {chat.session_id, cursor_project_name(chat.project_path, chat.metadata), *path, *size});
    if (!published) return std::unexpected(std::move(published.error()));
    return {};
}

Result<std::vector<SessionInfo>> scan_cursor_sessions(const fs::path& home,
                                                      const std::optional<std::vector<std::string>>& selected_projects) {
    auto chats = discover_cursor_sessions(home);
    if (!chats) return fail(discovery_failure(home, "Error: ", chats.error()));
    log("INFO", fmt::format("📊 Found {} Cursor sessions to scan", chats->size()));
    ScanListing listing;
    for (const CursorSession& chat : *chats) {
        std::error_code size_error;
        const auto size = fs::file_size(chat.store_path, size_error);
        listing.add_file(size_error ? 0 : size);
    }
    const ScanFailureTexts texts{kProvider, [&](std::size_t index, std::string_view reason) {
                                     return fmt::format("Failed to scan Cursor session {}: {}",
                                                        (*chats)[index].session_id, reason);
                                 }};
    std::vector<SessionInfo> sessions = scan_on_every_core(listing, texts, [&] {
        return [&](std::size_t index, ScannedFile& out) {
            auto scanned = scan_chat((*chats)[index], selected_projects, out);
            if (!scanned) out.failed(std::move(scanned.error()));
            else if (*scanned) out.found(std::move(**scanned));
        };
    });
    log("INFO", fmt::format("✅ Scanned {} Cursor sessions", sessions.size()));
    return sessions;
}

Result<CursorImportCounts> import_cursor_sessions(const fs::path& home, const events::EventBus& bus) {
    scanner_log.info("🔍 Starting Cursor session scan");
    auto chats = discover_cursor_sessions(home);
    if (!chats) return fail(discovery_failure(home, "Original error: ", chats.error()));
    scanner_log.info(fmt::format("📊 Found {} Cursor sessions to scan", chats->size()));
    CursorImportCounts counts;
    for (const CursorSession& chat : *chats) {
        const std::string project = cursor_project_name(chat.project_path, chat.metadata);
        auto imported = import_chat(chat, bus);
        if (imported) {
            ++counts.processed;
            counts.messages += *imported;
            scanner_log.debug(
                fmt::format("✅ Processed session {} ({}) - {} messages", chat.session_id, project, *imported));
        } else {
            ++counts.failed;
            scanner_log.warn(
                fmt::format("❌ Failed to process session {} ({}): {}", chat.session_id, project, imported.error()));
        }
    }
    scanner_log.info(fmt::format("✨ Cursor scan complete: {} processed, {} failed, {} messages", counts.processed,
                                 counts.failed, counts.messages));
    return counts;
}

}  // namespace sessalink::providers::cursor
