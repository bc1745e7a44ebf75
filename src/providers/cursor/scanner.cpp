#include "providers/cursor/scanner.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/every_core.h"
#include "canonical/canonical_writer.h"
#include "logs/app_log.h"
#include "logs/held_app_log.h"
#include "logs/logging.h"
#include "platform/atomic_file.h"
#include "platform/time_format.h"
#include "platform/utf8_text.h"
#include "providers/common/cache_path.h"
#include "providers/common/copy_writer.h"
#include "providers/common/parallel_scan.h"
#include "providers/common/tracked_files.h"
#include "providers/cursor/converter.h"
#include "providers/cursor/db.h"

namespace sessalink::providers::cursor {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kProvider = "cursor";

const Logger scanner_log{"sessalink_desktop::providers::cursor::scanner"};

constexpr std::size_t kChatsPerBatch = 64;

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

// Message timestamps ascend with the message index unless the creation time is so near the end of
// representable time that later ones are clamped (a store holds far fewer than 2^31 messages);
// only such a chat's lines wait to be sorted, the others go to the copy as they are converted.
bool lines_need_sorting(std::int64_t created_at_ms) {
    const auto base = platform::from_epoch_millis(created_at_ms);
    constexpr auto kMessagesBound = std::chrono::seconds(std::numeric_limits<std::int32_t>::max());
    return base && *base > platform::UtcTime::max() - kMessagesBound;
}

// A chat's lines written into its copy in timestamp order as they are converted; a line that
// cannot be written is left out, and a failed write is kept for the moment the copy is staged.
class ChatCopy {
public:
    ChatCopy(std::string& buffer, bool sort) : copy_(buffer), sort_(sort) {
        if (auto opened = copy_.open(kProvider); !opened) write_error_ = std::move(opened.error());
    }

    void add(CanonicalEntry line) {
        if (sort_) held_.push_back(std::move(line));
        else write(line);
    }

    // Writes the lines held for sorting.
    void finish() {
        if (!sort_) return;
        std::stable_sort(held_.begin(), held_.end(),
                         [](const CanonicalEntry& a, const CanonicalEntry& b) { return a.timestamp < b.timestamp; });
        for (const CanonicalEntry& line : held_) write(line);
        held_.clear();
    }

    bool empty() const { return lines_ == 0; }
    const std::optional<std::string>& cwd() const { return cwd_; }
    const std::string& first_timestamp() const { return first_timestamp_; }
    const std::string& last_timestamp() const { return last_timestamp_; }
    std::uint64_t size() const { return copy_.size(); }

    Result<platform::StagedFile> stage(const fs::path& target) {
        if (write_error_) return std::unexpected(*write_error_);
        return copy_.stage(target);
    }

private:
    void write(const CanonicalEntry& line) {
        if (lines_++ == 0) {
            cwd_ = line.cwd;
            first_timestamp_ = line.timestamp;
        }
        last_timestamp_ = line.timestamp;
        if (write_error_ || !copy_.add(line)) return;
        if (auto flushed = copy_.flush_when_full(); !flushed) write_error_ = std::move(flushed.error());
    }

    CopyWriter copy_;
    bool sort_;
    std::optional<std::string> write_error_;
    std::vector<CanonicalEntry> held_;
    std::size_t lines_ = 0;
    std::optional<std::string> cwd_;
    std::string first_timestamp_;
    std::string last_timestamp_;
};

// Streams the chat's store through the converter, handing on each line and each record that did
// not convert; the number of records read.
Result<std::size_t> convert_chat_store(const CursorSession& chat,
                                       const std::function<void(CanonicalEntry line, bool from_json)>& line,
                                       const std::function<void(std::string error)>& failure) {
    auto store = open_cursor_store(chat.store_path);
    if (!store) return std::unexpected(std::move(store.error()));
    std::size_t records = 0;
    auto read = for_each_cursor_blob(*store, [&](const CursorBlobView& blob) {
        convert_next_record(chat, blob.message, blob.data, records++, line, failure);
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return records;
}

// One chat of the historical scan; nothing when it is not selected.
Result<std::optional<SessionInfo>> scan_chat(const CursorSession& chat,
                                             const std::optional<std::vector<std::string>>& selected_projects,
                                             std::string& buffer, ScannedFile& out) {
    ChatCopy copy(buffer, lines_need_sorting(chat.metadata.createdAt));
    auto records = convert_chat_store(
        chat, [&](CanonicalEntry line, bool) { copy.add(std::move(line)); }, [](const std::string&) {});
    if (!records) return std::unexpected(std::move(records.error()));
    if (*records == 0) return fail("Empty session (no messages)");
    copy.finish();
    if (copy.empty()) return fail("No valid messages after conversion");

    const std::optional<std::string>& cwd = copy.cwd();
    std::string project_name = cursor_project_name(cwd, chat.metadata);
    if (selected_projects &&
        std::find(selected_projects->begin(), selected_projects->end(), project_name) == selected_projects->end()) {
        return std::nullopt;
    }
    auto path = canonical_cache_path(kProvider, cwd, chat.session_id);
    if (!path) return fail(fmt::format("Failed to get canonical path: {}", path.error()));
    auto staged = copy.stage(*path);
    if (!staged) return fail(fmt::format("Failed to write canonical file: {}", staged.error()));

    SessionInfo info;
    info.provider = std::string(kProvider);
    info.project_name = std::move(project_name);
    info.session_id = chat.session_id;
    info.file_name = file_name_of(*path);
    info.file_path = std::move(*path);
    info.session_start_time = instant_of(copy.first_timestamp());
    info.session_end_time = instant_of(copy.last_timestamp());
    if (info.session_start_time && info.session_end_time) {
        info.duration_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(*info.session_end_time - *info.session_start_time).count();
    }
    info.file_size = copy.size();
    info.cwd = cwd;
    out.keep_copy(std::move(*staged),
                  [](std::string_view error) { return fmt::format("Failed to write canonical file: {}", error); });
    return info;
}

struct ChatStats {
    std::size_t user_json = 0, user_protobuf = 0, assistant_json = 0, assistant_protobuf = 0, system = 0;
    std::size_t tool_use = 0, tool_result = 0;

    void count(const CanonicalEntry& line, bool json) {
        const MessageContent& message = line.message;
        if (message.role == "user") ++(json ? user_json : user_protobuf);
        else if (message.role == "assistant") ++(json ? assistant_json : assistant_protobuf);
        else if (message.role == "system") ++system;
        if (const auto* blocks = std::get_if<std::vector<ContentBlock>>(&message.content)) {
            for (const ContentBlock& block : *blocks) {
                if (std::holds_alternative<ToolUseBlock>(block)) ++tool_use;
                if (std::holds_alternative<ToolResultBlock>(block)) ++tool_result;
            }
        }
    }
};

// One chat of the import, converted and staged on a worker; reported in its turn.
struct ImportedChat {
    bool begun = false;
    HeldAppLogRecords records;      // written before the chat is reported
    Result<std::size_t> lines = 0;  // published lines, or the error
    std::optional<platform::StagedFile> copy;
    fs::path path;
    std::uint64_t size = 0;
};

void log_conversion(const CursorSession& chat, const std::vector<std::string>& failures, const ChatStats& stats,
                    std::size_t lines) {
    for (const std::string& failure : failures) {
        scanner_log.warn(fmt::format("Failed to convert blob in session {}: {}", chat.session_id, failure));
    }
    scanner_log.info(fmt::format(
        "Conversion stats for session {}: {} messages ({} user [{} JSON + {} protobuf], {} assistant [{} JSON + {} "
        "protobuf], {} system, {} tool_use, {} tool_result, {} skipped, {} failed)",
        chat.session_id, lines, stats.user_json + stats.user_protobuf, stats.user_json, stats.user_protobuf,
        stats.assistant_json + stats.assistant_protobuf, stats.assistant_json, stats.assistant_protobuf, stats.system,
        stats.tool_use, stats.tool_result, 0, failures.size()));
}

// Converts the chat and stages its copy; the copy is put in place with its batch and published after.
void import_chat(const CursorSession& chat, std::string& buffer, ImportedChat& out) {
    const HoldAppLogRecords hold(out.records);
    ChatCopy copy(buffer, false);
    ChatStats stats;
    std::vector<std::string> failures;
    std::size_t lines = 0;
    auto records = convert_chat_store(
        chat,
        [&](CanonicalEntry line, bool json) {
            stats.count(line, json);
            ++lines;
            copy.add(std::move(line));
        },
        [&](std::string error) { failures.push_back(std::move(error)); });
    if (!records) {
        out.lines = std::unexpected(std::move(records.error()));
        return;
    }
    if (*records == 0) return;
    log_conversion(chat, failures, stats, lines);
    if (lines == 0) return;
    auto path = canonical_cache_path(kProvider, chat.project_path, chat.session_id);
    if (!path) {
        out.lines = std::unexpected(std::move(path.error()));
        return;
    }
    auto staged = copy.stage(*path);
    if (!staged) {
        out.lines = std::unexpected(std::move(staged.error()));
        return;
    }
    out.copy.emplace(std::move(*staged));
    out.path = std::move(*path);
    out.size = copy.size();
    out.lines = lines;
}

// Makes the batch's copies durable together; a copy that cannot be put in place fails its chat.
void commit_copies(std::span<ImportedChat> batch) {
    std::vector<platform::StagedFile> copies;
    std::vector<ImportedChat*> owners;
    for (ImportedChat& chat : batch) {
        if (!chat.copy) continue;
        copies.push_back(std::move(*chat.copy));
        chat.copy.reset();
        owners.push_back(&chat);
    }
    const std::vector<Status> results = platform::commit_staged_files(copies);
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!results[i]) owners[i]->lines = std::unexpected(results[i].error());
    }
}

Result<std::size_t> publish_imported(const CursorSession& chat, ImportedChat& imported, const events::EventBus& bus) {
    if (!imported.lines || *imported.lines == 0) return std::move(imported.lines);
    auto published = bus.publish_event(kProvider, {chat.session_id, cursor_project_name(chat.project_path, chat.metadata),
                                                   imported.path, imported.size});
    if (!published) return std::unexpected(std::move(published.error()));
    return imported.lines;
}

void report_imported(const CursorSession& chat, Result<std::size_t> imported, CursorImportCounts& counts) {
    const std::string project = cursor_project_name(chat.project_path, chat.metadata);
    if (imported) {
        ++counts.processed;
        counts.messages += *imported;
        scanner_log.debug(fmt::format("✅ Processed session {} ({}) - {} messages", chat.session_id, project, *imported));
    } else {
        ++counts.failed;
        scanner_log.warn(
            fmt::format("❌ Failed to process session {} ({}): {}", chat.session_id, project, imported.error()));
    }
}

}  // namespace

void convert_next_record(const CursorSession& chat, const DecodedCursorBlob& message, std::string_view bytes,
                         std::size_t index, const std::function<void(CanonicalEntry line, bool from_json)>& line,
                         const std::function<void(std::string error)>& failure) {
    auto lines = convert_cursor_message(message, bytes, chat.metadata.createdAt, index);
    if (!lines) {
        failure(std::move(lines.error()));
        return;
    }
    const bool json = std::holds_alternative<JsonMessage>(message);
    for (CanonicalEntry& converted : *lines) {
        converted.session_id = chat.session_id;
        if (!converted.cwd && chat.project_path) converted.cwd = chat.project_path;
        line(std::move(converted), json);
    }
}

ConvertedChat convert_cursor_chat(const CursorSession& chat, const std::vector<CursorBlobRecord>& records) {
    ConvertedChat converted;
    for (std::size_t index = 0; index < records.size(); ++index) {
        convert_next_record(
            chat, records[index].message, records[index].data, index,
            [&](CanonicalEntry line, bool json) {
                converted.lines.push_back(std::move(line));
                converted.from_json.push_back(json);
            },
            [&](std::string error) { converted.failures.push_back(std::move(error)); });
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
        return [&, buffer = std::string()](std::size_t index, ScannedFile& out) mutable {
            auto scanned = scan_chat((*chats)[index], selected_projects, buffer, out);
            if (!scanned) out.failed(std::move(scanned.error()));
            else if (*scanned) out.found(std::move(**scanned));
        };
    });
    log("INFO", fmt::format("✅ Scanned {} Cursor sessions", sessions.size()));
    return sessions;
}

Result<CursorImportCounts> import_cursor_sessions(const fs::path& home, const events::EventBus& bus,
                                                  const std::stop_token& stop) {
    scanner_log.info("🔍 Starting Cursor session scan");
    auto chats = discover_cursor_sessions(home);
    if (!chats) return fail(discovery_failure(home, "Original error: ", chats.error()));
    scanner_log.info(fmt::format("📊 Found {} Cursor sessions to scan", chats->size()));
    CursorImportCounts counts;
    // Chats go in batches: converted on every core, made durable with one sync, then reported in
    // order. A stop leaves the chats not begun.
    for (std::size_t first = 0; first < chats->size() && !stop.stop_requested(); first += kChatsPerBatch) {
        const std::size_t count = std::min(kChatsPerBatch, chats->size() - first);
        std::vector<ImportedChat> batch(count);
        for_each_index_on_every_core(
            count,
            [&] {
                return [&, buffer = std::string()](std::size_t i) mutable {
                    batch[i].begun = true;
                    import_chat((*chats)[first + i], buffer, batch[i]);
                };
            },
            stop);
        commit_copies(batch);
        for (std::size_t i = 0; i < count; ++i) {
            if (!batch[i].begun) continue;
            const CursorSession& chat = (*chats)[first + i];
            batch[i].records.write();
            report_imported(chat, publish_imported(chat, batch[i], bus), counts);
        }
    }
    scanner_log.info(fmt::format("✨ Cursor scan complete: {} processed, {} failed, {} messages", counts.processed,
                                 counts.failed, counts.messages));
    return counts;
}

}  // namespace sessalink::providers::cursor
