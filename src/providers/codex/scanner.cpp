#include "providers/codex/scanner.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "logs/logging.h"
#include "platform/atomic_file.h"
#include "platform/folder_listing.h"
#include "platform/json_read.h"
#include "platform/line_reader.h"
#include "platform/path_component.h"
#include "providers/codex/rollout_file.h"
#include "providers/common/cache_path.h"
#include "providers/common/skipped_files.h"

namespace sessalink::providers::codex {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProvider = "codex";

void log(std::string_view level, const std::string& message) { write_provider_log_or_print(kProvider, level, message); }

bool has_jsonl_extension(const fs::path& path) { return path.has_stem() && path.extension() == ".jsonl"; }

CodexLogPayload read_log_payload(platform::json::Reader& in) {
    CodexLogPayload payload;
    platform::json::RecordReader fields(in, "struct CodexPayload", {"id", "cwd"});
    while (auto field = fields.next()) {
        if (*field == 0) payload.id = in.read_optional_string();
        else payload.cwd = in.read_optional_string();
    }
    return payload;
}

// The first line that is not blank, valid until the reader's next use; nothing when every line is.
Result<std::optional<std::string_view>> first_content_line(const fs::path& file, platform::LineReader& lines) {
    if (auto opened = lines.open(file); !opened) return fail(opened.error());
    for (;;) {
        auto next = lines.next();
        if (!next) return fail(next.error());
        if (!*next) return std::nullopt;
        const std::string_view text((*next)->data(), (*next)->size());
        if (!platform::json::is_valid_utf8(text)) return fail(std::string(platform::json::kInvalidUtf8));
        if (!platform::is_blank(text)) return text;
    }
}

// The last line that is not blank, valid until the reader's next use; empty when every line is.
// A view: a session of one huge line is not copied once more.
Result<std::string_view> last_content_line(const fs::path& file, platform::ReverseLineReader& lines) {
    if (auto opened = lines.open(file); !opened) return fail(opened.error());
    for (;;) {
        auto line = lines.previous();
        if (!line) return fail(line.error());
        if (!*line) return std::string_view();
        if (!platform::is_blank(**line)) return **line;
    }
}

std::optional<SessionInfo::Instant> instant_of(const std::optional<std::string>& timestamp) {
    if (!timestamp) return std::nullopt;
    return parse_codex_timestamp(*timestamp);
}

std::string project_name_of(std::string_view cwd) {
    const auto name = platform::last_path_component(cwd);
    return name && !name->empty() ? std::string(*name) : std::string("unknown");
}

class SessionImport {
public:
    // Nothing when the file lies outside the selected projects.
    Result<std::optional<SessionInfo>> run(const fs::path& file, const std::optional<std::vector<std::string>>& selection) {
        auto first_line = first_content_line(file, head_);
        if (!first_line) return fail(fmt::format("Failed to read file: {}", first_line.error()));
        if (!*first_line) return fail("File is empty");
        auto first = parse_codex_log_entry(**first_line);
        if (!first) return fail(fmt::format("Failed to parse first line: {}", first.error()));
        if (!first->payload) return fail("No payload in session metadata");
        if (!first->payload->id) return fail("No session ID in payload");
        if (!first->payload->cwd) return fail("No cwd in payload");
        const std::string& session_id = *first->payload->id;
        // The id names the canonical copy's file.
        if (auto checked = platform::check_path_component(session_id, "session id"); !checked) {
            return std::unexpected(std::move(checked.error()));
        }

        const std::string project_name = project_name_of(*first->payload->cwd);
        if (selection && std::find(selection->begin(), selection->end(), project_name) == selection->end()) {
            return std::nullopt;
        }

        auto converted = converter_.convert(file, session_id, [](const LineFault& fault) -> Status {
            if (fault.stage == LineFault::Stage::convert) {
                std::fprintf(stderr, "Failed to convert Codex message: %s\n", fault.message.c_str());
            }
            return {};
        });
        if (!converted) return fail(fmt::format("Failed to read file: {}", converted.error().message));
        auto path = canonical_cache_path(kProvider, converted->cwd, session_id);
        if (!path) return fail(fmt::format("Failed to get canonical path: {}", path.error()));
        if (auto written = platform::write_file_atomically(*path, converted->text); !written) {
            return fail(fmt::format("Failed to write canonical JSONL: {}", written.error()));
        }

        auto last_line = last_content_line(file, tail_);
        if (!last_line) return fail(fmt::format("Failed to parse last line: {}", last_line.error()));
        auto last = parse_codex_log_entry(*last_line);
        if (!last) return fail(fmt::format("Failed to parse last line: {}", last.error()));

        SessionInfo info;
        info.provider = std::string(kProvider);
        info.project_name = project_name;
        info.session_id = session_id;
        info.file_path = *path;
        const std::string file_name = path->filename().string();
        info.file_name = platform::json::is_valid_utf8(file_name) ? file_name : "unknown.jsonl";
        info.session_start_time = instant_of(first->timestamp);
        info.session_end_time = instant_of(last->timestamp);
        if (info.session_start_time && info.session_end_time) {
            info.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*info.session_end_time -
                                                                                     *info.session_start_time)
                                   .count();
        }
        std::error_code error;
        const auto size = fs::file_size(*path, error);
        info.file_size = error ? 0 : size;
        info.cwd = first->payload->cwd;
        return info;
    }

private:
    platform::LineReader head_;
    platform::ReverseLineReader tail_;
    RolloutConverter converter_;
};

}  // namespace

Result<CodexLogEntry> parse_codex_log_entry(std::string_view line) {
    return platform::json::decode_text(line, [](platform::json::Reader& in) {
        CodexLogEntry entry;
        platform::json::RecordReader fields(in, "struct CodexLogEntry", {"timestamp", "payload"});
        while (auto field = fields.next()) {
            if (*field == 0) entry.timestamp = in.read_optional_string();
            else if (!in.take_null()) entry.payload = read_log_payload(in);
        }
        return entry;
    });
}

std::optional<platform::UtcTime> parse_codex_timestamp(std::string_view text) {
    auto parsed = platform::parse_rfc3339(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

Status collect_codex_session_files(const fs::path& folder, std::vector<fs::path>& files) {
    auto found = platform::files_below(folder, [](const std::string& warning) { log("WARN", warning); });
    if (!found) return fail(fmt::format("Failed to read directory {}: {}", folder.string(), found.error()));
    for (fs::path& file : *found) {
        if (has_jsonl_extension(file)) files.push_back(std::move(file));
    }
    return {};
}

Result<std::vector<SessionInfo>> scan_codex_sessions(const fs::path& codex_home,
                                                     const std::optional<std::vector<std::string>>& selection) {
    const fs::path sessions_folder = codex_home / "sessions";
    std::error_code error;
    if (!fs::exists(fs::status(sessions_folder, error))) return std::vector<SessionInfo>{};
    std::vector<fs::path> files;
    if (auto collected = collect_codex_session_files(sessions_folder, files); !collected) {
        return std::unexpected(std::move(collected.error()));
    }

    std::vector<SessionInfo> sessions;
    SessionImport import;
    for (const fs::path& file : files) {
        auto imported = import.run(file, selection);
        if (!imported) {
            log("WARN", fmt::format("Failed to parse Codex session {}: {}", file.string(), imported.error()));
            note_skipped_file(imported.error());
        } else if (*imported) {
            sessions.push_back(std::move(**imported));
        }
    }
    log("INFO", fmt::format("📊 Found {} Codex sessions", sessions.size()));
    return sessions;
}

}  // namespace sessalink::providers::codex
