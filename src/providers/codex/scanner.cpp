/*
 * Turns the rollout files below a Codex home into canonical copies and a SessionInfo for each file
 * it takes. scan_codex_sessions collects the paths once, and from then on an index into that list
 * stands for a file in the size listing, the workers and the failure texts. A worker's
 * SessionImport takes id, cwd and start time from the first readable entry, converts the file,
 * stages the copy, and reads the end time from the last readable entry. The order matters:
 * first_entry opens the reader that the converter is then given.
 */
#include "providers/codex/scanner.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/provider_ids.h"
#include "logs/logging.h"
#include "platform/folder_listing.h"
#include "platform/json_read.h"
#include "platform/line_reader.h"
#include "platform/path_component.h"
#include "platform/utf8_text.h"
#include "providers/codex/rollout_file.h"
#include "providers/common/cache_path.h"
#include "providers/common/copy_writer.h"
#include "providers/common/parallel_scan.h"

namespace sessalink::providers::codex {
namespace fs = std::filesystem;

namespace {


// The extension is compared case by case, so "a.JSONL" is left out. A file named just ".jsonl" has
// a stem and no extension, and is left out too.
bool has_jsonl_extension(const fs::path& path) { return path.has_stem() && path.extension() == ".jsonl"; }

// The number from `next` is the key's place in the name list: 0 is "id", 1 is "cwd". A change to
// the list's order must change the branches with it.
CodexLogPayload read_log_payload(platform::json::Reader& in) {
    CodexLogPayload payload;
    platform::json::RecordReader fields(in, "struct CodexPayload", {"id", "cwd"});
    while (auto field = fields.next()) {
        if (*field == 0) payload.id = in.read_optional_string();
        else payload.cwd = in.read_optional_string();
    }
    return payload;
}

// The first line that reads as a log entry, a damaged one before it passed over; nothing when the
// only line is still being written. The error is the whole reason the file is left out.
Result<std::optional<CodexLogEntry>> first_entry(const fs::path& file, SessionLines& lines) {
    if (auto opened = lines.open(file); !opened) return fail(fmt::format("Failed to read file: {}", opened.error()));
    std::optional<std::string> first_error;
    for (;;) {
        auto next = lines.next();
        if (!next) return fail(fmt::format("Failed to read file: {}", next.error()));
        if (!*next) break;
        auto entry = parse_codex_log_entry((*next)->text);
        // The line is tried as it stands first; the repaired text is asked for only when that
        // fails.
        if (!entry) {
            if (auto repaired = lines.repaired()) entry = parse_codex_log_entry(*repaired);
        }
        if (entry) return std::move(*entry);
        // Tested after the parse, so an unterminated line that already reads as an entry is still
        // used. One that does not read is no error, even if damaged lines came before it.
        if ((*next)->unterminated) return std::nullopt;
        if (!first_error) first_error = std::move(entry.error());
    }
    // The loop is left only at the end of the file. No kept error here means that no line was read
    // at all.
    if (first_error) return fail(fmt::format("Failed to parse first line: {}", *first_error));
    return fail("File is empty");
}

// The last line that reads as a log entry: one still being written, or damaged, is passed over.
// Read from the end: a session of one huge line is not copied once more.
Result<std::optional<CodexLogEntry>> last_entry(const fs::path& file, platform::ReverseLineReader& lines) {
    if (auto opened = lines.open(file); !opened) return fail(opened.error());
    for (;;) {
        auto line = lines.previous();
        if (!line) return fail(line.error());
        // The start of the file was reached without an entry. That is no failure: the session is
        // then reported without an end time.
        if (!*line) return std::nullopt;
        if (platform::is_blank(**line)) continue;
        if (auto entry = parse_codex_log_entry(**line)) return std::move(*entry);
        // The text is made valid UTF-8 only for a line that failed as it stands, so a good line is
        // not copied.
        if (auto entry = parse_codex_log_entry(platform::to_valid_utf8(**line))) return std::move(*entry);
    }
}

// A missing timestamp and one that cannot be parsed come out alike, and neither keeps the session
// from being reported.
std::optional<SessionInfo::Instant> instant_of(const std::optional<std::string>& timestamp) {
    if (!timestamp) return std::nullopt;
    return parse_codex_timestamp(*timestamp);
}

// "/work/app" gives "app". A cwd without a last component gives "unknown", which a selection can
// name like any other project.
std::string project_name_of(std::string_view cwd) {
    const auto name = platform::last_path_component(cwd);
    return name && !name->empty() ? std::string(*name) : std::string("unknown");
}

// One worker's reused readers, converter and copy buffer. The copy is staged for its batch before
// the last line is read; a file whose last line fails (deleted meanwhile) leaves no copy.
class SessionImport {
public:
    SessionImport(const std::vector<fs::path>& files, const std::optional<std::vector<std::string>>& selection)
        : files_(files), selection_(selection) {}

    // Turns a failure of `run` into this file's failure. When `run` succeeds early, for a file
    // still being started or a project not selected, `out` stays untouched: neither found nor
    // failed.
    void operator()(std::size_t index, ScannedFile& out) {
        if (auto imported = run(files_[index], out); !imported) out.failed(std::move(imported.error()));
    }

private:
    Status run(const fs::path& file, ScannedFile& out) {
        auto head = first_entry(file, head_);
        if (!head) return std::unexpected(std::move(head.error()));
        if (!*head) return {};  // its first line is still being written
        // `first` and `session_id` below point into `head`, which must therefore stay alive and
        // unmoved until `info` is filled.
        const auto first = &**head;
        if (!first->payload) return fail("No payload in session metadata");
        if (!first->payload->id) return fail("No session ID in payload");
        if (!first->payload->cwd) return fail("No cwd in payload");
        const std::string& session_id = *first->payload->id;
        // The id names the canonical copy's file.
        if (auto checked = platform::check_path_component(session_id, "session id"); !checked) {
            return std::unexpected(std::move(checked.error()));
        }

        const std::string project_name = project_name_of(*first->payload->cwd);
        // No selection takes all projects, while a present but empty one takes none. The test
        // stands before the copy is opened, so a file left out costs little more than reading its
        // head.
        if (selection_ && std::find(selection_->begin(), selection_->end(), project_name) == selection_->end()) {
            return {};
        }

        CopyWriter copy(copy_buffer_);
        if (auto opened = copy.open(provider_id::codex); !opened) {
            return fail(fmt::format("Failed to write canonical JSONL: {}", opened.error()));
        }
        // The handler returns success for each fault, so a bad line does not end the conversion.
        // Convert faults are printed; parse faults are logged, except for unknown types; other
        // stages pass silently. first_report_of_line is asked last, so it sees only faults that
        // would be logged.
        auto converted = converter_.convert_into(
            head_, session_id,
            [&](const LineFault& fault) -> Status {
                if (fault.stage == LineFault::Stage::convert) {
                    out.print_error(fmt::format("Failed to convert Codex message: {}\n", fault.message));
                } else if (fault.stage == LineFault::Stage::parse && !fault.unknown_type &&
                           first_report_of_line(file, fault.number, fault.message)) {
                    out.log("WARN", bad_line_message(file, fault.number, fault.message));
                }
                return {};
            },
            copy);
        // A failed write and a failed read come back through the same error; the flag picks the
        // text that blames the right file.
        if (!converted && converted.error().write_failure) {
            return fail(fmt::format("Failed to write canonical JSONL: {}", converted.error().message));
        }
        if (!converted) return fail(fmt::format("Failed to read file: {}", converted.error().message));
        // The folder follows the cwd the conversion returns, known only once it has run, so the
        // target is given to `stage` and not to `open`. Project name and info.cwd come from the
        // first entry instead.
        auto path = canonical_cache_path(provider_id::codex, converted->cwd, session_id);
        if (!path) return fail(fmt::format("Failed to get canonical path: {}", path.error()));
        auto staged = copy.stage(*path);
        if (!staged) return fail(fmt::format("Failed to write canonical JSONL: {}", staged.error()));
        out.keep_copy(std::move(*staged),
                      [](std::string_view error) { return fmt::format("Failed to write canonical JSONL: {}", error); });

        auto last = last_entry(file, tail_);
        if (!last) return fail(fmt::format("Failed to parse last line: {}", last.error()));

        SessionInfo info;
        info.provider = std::string(provider_id::codex);
        info.project_name = project_name;
        info.session_id = session_id;
        info.file_path = *path;
        const std::string file_name = path->filename().string();
        // Only the shown name is replaced when it is not valid UTF-8; file_path keeps the real
        // path.
        info.file_name = platform::json::is_valid_utf8(file_name) ? file_name : "unknown.jsonl";
        info.session_start_time = instant_of(first->timestamp);
        info.session_end_time = *last ? instant_of((*last)->timestamp) : std::nullopt;
        // Both ends are needed. From 10:00:00 to 10:02:05.250 gives 125250; anything finer than a
        // millisecond is cut off.
        if (info.session_start_time && info.session_end_time) {
            info.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*info.session_end_time -
                                                                                     *info.session_start_time)
                                   .count();
        }
        // The size of the canonical copy, not of the rollout file.
        info.file_size = copy.size();
        info.cwd = first->payload->cwd;
        out.found(std::move(info));
        return {};
    }

    // Held by reference: the list and the selection must outlive the worker and stay unchanged
    // while it runs.
    const std::vector<fs::path>& files_;
    const std::optional<std::vector<std::string>>& selection_;
    SessionLines head_;
    platform::ReverseLineReader tail_;
    RolloutConverter converter_;
    std::string copy_buffer_;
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
    // Listing ends before anything is appended, so on failure `files` is as the caller passed it.
    auto found = platform::files_below(
        folder, [](const std::string& warning) { write_provider_log_or_print(provider_id::codex, "WARN", warning); });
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
    // A home without a sessions folder is an empty result, not an error. The error code keeps the
    // status call from throwing.
    if (!fs::exists(fs::status(sessions_folder, error))) return std::vector<SessionInfo>{};
    std::vector<fs::path> files;
    if (auto collected = collect_codex_session_files(sessions_folder, files); !collected) {
        return std::unexpected(std::move(collected.error()));
    }

    ScanListing found_files;
    for (const fs::path& file : files) {
        std::error_code size_error;
        const auto size = fs::file_size(file, size_error);
        // A file whose size cannot be read is entered as 0 and not skipped, since a skipped one
        // would shift the indexes after it away from `files`.
        found_files.add_file(size_error ? 0 : size);
    }
    const ScanFailureTexts texts{provider_id::codex, [&](std::size_t index, std::string_view reason) {
                                     return fmt::format("Failed to parse Codex session {}: {}", files[index].string(),
                                                        reason);
                                 }};
    // The lambda builds a worker with its own readers and buffer; what the workers share are
    // `files` and `selection`, which they only read.
    std::vector<SessionInfo> sessions = scan_on_every_core(found_files, texts,
                                                           [&] { return SessionImport(files, selection); });
    write_provider_log_or_print(provider_id::codex, "INFO", fmt::format("📊 Found {} Codex sessions", sessions.size()));
    return sessions;
}

}  // namespace sessalink::providers::codex
