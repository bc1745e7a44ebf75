#include "providers/claude/scanner.h"

#include <algorithm>
#include <array>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "base/provider_ids.h"
#include "logs/logging.h"
#include "platform/folder_listing.h"
#include "platform/json_fast.h"
#include "platform/json_read.h"
#include "platform/known_folders.h"
#include "platform/line_reader.h"
#include "platform/time_format.h"
#include "platform/utf8_text.h"
#include "providers/claude/entry.h"
#include "providers/claude/session_converter.h"
#include "providers/common/parallel_scan.h"
#include "providers/common/provider_lists.h"
#include "providers/common/session_lines.h"

namespace sessalink::providers::claude {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCwdSearchLines = 50;
// A line longer than this is read without building its document.
constexpr std::size_t kDocumentLineBytes = std::size_t{1} << 20;

platform::UtcTime modification_time(const struct stat& info) {
    return platform::UtcTime(std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
}

// "jsonl" after the last dot of the name, exactly.
bool has_jsonl_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && name.substr(dot + 1) == "jsonl";
}

// What the scan reads of the start of a session file: the first entry and the working folder.
struct SessionHead {
    ClaudeLogEntry first;
    std::optional<std::string> cwd;
    bool first_ends_file = false;  // no line but blank ones after the first entry's
};

// What parse_claude_log_entry reads from a line, taken from its document when that shows it
// plainly (an object, each of the two keys at most once, a string or null); nothing leaves the
// line to the strict reader.
std::optional<ClaudeLogEntry> log_entry_of(simdjson::dom::element document) {
    static constexpr std::array<std::string_view, 2> kLogEntryKeys{"sessionId", "timestamp"};
    ClaudeLogEntry entry;
    const bool plain = platform::json::read_listed_members(
        document, kLogEntryKeys, 0, [&](std::size_t key, simdjson::dom::element value) {
            if (value.is_null()) return true;
            std::string_view text;
            if (value.get_string().get(text) != simdjson::SUCCESS) return false;
            (key == 0 ? entry.session_id : entry.timestamp) = std::string(text);
            return true;
        });
    if (!plain) return std::nullopt;
    return entry;
}

// What the head takes from one line: its entry, or why it is none, and its working folder.
struct HeadFields {
    Result<ClaudeLogEntry> entry = fail("not read");
    std::optional<std::string> cwd;
};

HeadFields line_fields(platform::json::FastParser& parser, simdjson::padded_string_view text, bool wants_entry,
                       bool wants_cwd) {
    HeadFields fields;
    auto value = parser.parse(text);
    if (wants_entry) {
        std::optional<ClaudeLogEntry> plain = value ? log_entry_of(*value) : std::nullopt;
        fields.entry = plain ? std::move(*plain) : parse_claude_log_entry(text);
    }
    std::string_view found;
    if (wants_cwd && value && (*value)["cwd"].get_string().get(found) == simdjson::SUCCESS) {
        fields.cwd = std::string(found);
    }
    return fields;
}

// The same without a document, whose strings would copy most of a line of many megabytes once more.
// The entry and the working folder come from one pass over the line when that reads them, else
// (a working folder given twice or as no string, say) from one pass each. `text` is valid UTF-8,
// which the working folder's own pass asks of it.
HeadFields long_line_fields(std::string_view text, bool wants_entry, bool wants_cwd) {
    HeadFields fields;
    if (wants_entry && wants_cwd) {
        if (auto head = parse_claude_head_entry(text)) {
            fields.entry = std::move(head->entry);
            fields.cwd = std::move(head->cwd);
            return fields;
        }
    }
    if (wants_entry) fields.entry = parse_claude_log_entry(text);
    if (!wants_cwd) return fields;
    if (auto cwd = platform::json::first_member(text, "cwd"); cwd && cwd->is_string()) {
        fields.cwd = std::move(cwd->get_ref<std::string&>());
    }
    return fields;
}

// The first line that reads as an entry (a damaged one before it passed over), and the working
// directory from the first 50 lines (blank ones counted): the first line whose top-level "cwd"
// is a string. Each line is parsed once, a huge first line too. Nothing when the only line is
// still being written; the error is the reason the file is left out.
Result<std::optional<SessionHead>> read_head(const fs::path& file, SessionLines& lines,
                                             platform::json::FastParser& parser) {
    if (auto opened = lines.open(file); !opened) return fail(fmt::format("Failed to read file: {}", opened.error()));
    std::optional<ClaudeLogEntry> first;
    std::size_t first_number = 0;
    std::size_t last_number = 0;
    bool at_end = false;
    std::optional<std::string> first_error;
    bool pending = false;
    std::optional<std::string> cwd;
    for (;;) {
        auto next = lines.next();
        if (!next) return fail(fmt::format("Failed to read file: {}", next.error()));
        if (!*next) at_end = true;
        if (!*next || (first && (*next)->number > kCwdSearchLines)) break;
        last_number = (*next)->number;
        simdjson::padded_string_view text = (*next)->text;
        if (auto repaired = lines.repaired()) text = *repaired;
        const bool wants_cwd = (*next)->number <= kCwdSearchLines && !cwd;
        if (first && !wants_cwd) continue;
        HeadFields fields = text.size() > kDocumentLineBytes ? long_line_fields(text, !first, wants_cwd)
                                                             : line_fields(parser, text, !first, wants_cwd);
        if (!first) {
            if (fields.entry) first = std::move(*fields.entry);
            else if ((*next)->unterminated) pending = true;
            else if (!first_error) first_error = std::move(fields.entry.error());
            if (first) first_number = last_number;
        }
        if (fields.cwd) cwd = std::move(fields.cwd);
    }
    parser.shrink();
    if (first) return SessionHead{std::move(*first), std::move(cwd), at_end && last_number == first_number};
    if (pending) return std::nullopt;
    if (first_error) return fail(fmt::format("Failed to parse first line: {}", *first_error));
    return fail("File is empty");
}

// The entry of the last line that reads as one: a line still being written, or damaged, is
// passed over. Nothing when none does.
Result<std::optional<ClaudeLogEntry>> read_last_entry(const fs::path& file, platform::ReverseLineReader& lines) {
    if (auto opened = lines.open(file); !opened) return fail(opened.error());
    for (;;) {
        auto line = lines.previous();
        if (!line) return fail(line.error());
        if (!*line) return std::nullopt;
        if (platform::is_blank(**line)) continue;
        if (auto entry = parse_claude_log_entry(**line)) return std::move(*entry);
        if (auto entry = parse_claude_log_entry(platform::to_valid_utf8(**line))) return std::move(*entry);
    }
}

std::optional<SessionInfo::Instant> instant_of(const std::optional<std::string>& timestamp) {
    if (!timestamp) return std::nullopt;
    auto parsed = platform::parse_rfc3339(*timestamp);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// The first entry's session, else the last entry's, else the file's stem.
std::optional<std::string> session_id_from(const ClaudeLogEntry& first, const ClaudeLogEntry& last, const fs::path& file) {
    if (first.session_id) return first.session_id;
    if (last.session_id) return last.session_id;
    const std::string stem = file.stem().string();
    if (stem.empty() || !platform::is_valid_utf8(stem)) return std::nullopt;
    return stem;
}

// The first line that reads as an entry; nothing when none does yet.
Result<std::optional<ClaudeLogEntry>> read_first_entry(const fs::path& file, SessionLines& lines,
                                                       platform::json::FastParser& parser) {
    if (auto opened = lines.open(file); !opened) return fail(opened.error());
    for (;;) {
        auto next = lines.next();
        if (!next) return fail(next.error());
        if (!*next) return std::nullopt;
        simdjson::padded_string_view text = (*next)->text;
        if (auto repaired = lines.repaired()) text = *repaired;
        HeadFields fields = text.size() > kDocumentLineBytes ? long_line_fields(text, true, false)
                                                             : line_fields(parser, text, true, false);
        if (fields.entry) return std::move(*fields.entry);
    }
}

struct Candidate {
    fs::path file;
    std::string project_name;
    std::uint64_t size = 0;
};

// One worker's reused readers and converter; its log lines go to the file in hand.
class SessionScanWorker {
public:
    explicit SessionScanWorker(const std::vector<Candidate>& candidates)
        : candidates_(candidates),
          converter_([this](std::string_view level, std::string message) { file_->log(level, std::move(message)); }) {}
    // The converter's log callback holds `this`.
    SessionScanWorker(const SessionScanWorker&) = delete;
    SessionScanWorker& operator=(const SessionScanWorker&) = delete;

    void operator()(std::size_t index, ScannedFile& file) {
        file_ = &file;
        if (auto session = read_session(candidates_[index]); !session) file.failed(std::move(session.error()));
        lines_.close();
        file_ = nullptr;
    }

private:
    void debug(std::string message) { file_->log("DEBUG", std::move(message)); }

    Status read_session(const Candidate& candidate) {
        const fs::path& file = candidate.file;
        auto head = read_head(file, lines_, parser_);
        if (!head) return std::unexpected(std::move(head.error()));
        if (!*head) return {};  // its first line is still being written
        std::optional<ClaudeLogEntry> last_entry;
        if (!(*head)->first_ends_file) {  // else the reverse reader would read the whole line again
            auto read = read_last_entry(file, last_lines_);
            last_lines_.close();
            if (!read) return fail(fmt::format("Failed to read file: {}", read.error()));
            last_entry = std::move(*read);
        }

        const ClaudeLogEntry* first = &(*head)->first;
        const ClaudeLogEntry* last = last_entry ? &*last_entry : first;

        const std::string name = file.filename().string();
        const std::optional<std::string> session_id = session_id_from(*first, *last, file);
        if (!session_id) return fail("Cannot determine session ID");

        SessionInfo info;
        info.provider = std::string(provider_id::claude_code);
        info.project_name = candidate.project_name;
        info.session_id = *session_id;
        info.file_name = platform::is_valid_utf8(name) ? name : "unknown.jsonl";
        info.session_start_time = instant_of(first->timestamp);
        info.session_end_time = instant_of(last->timestamp);
        if (info.session_start_time && info.session_end_time) {
            info.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*info.session_end_time -
                                                                                     *info.session_start_time)
                                   .count();
        }
        info.cwd = (*head)->cwd;
        if (info.cwd) debug(fmt::format("✓ Extracted CWD from session {}: {}", info.session_id, *info.cwd));
        else debug(fmt::format("No CWD found in session {} (file: {})", info.session_id, file.string()));

        auto copy = converter_.convert_staged(lines_, file, info.session_id, info.cwd);
        if (!copy) {
            if (copy.error().read_failure) return fail(fmt::format("Failed to read file: {}", copy.error().message));
            return fail(fmt::format("Failed to convert session: {}", copy.error().message));
        }
        info.file_path = copy->file.target();
        info.file_size = copy->size;
        file_->keep_copy(std::move(copy->file),
                         [](std::string_view error) { return fmt::format("Failed to convert session: {}", error); });
        file_->found(std::move(info));
        return {};
    }

    const std::vector<Candidate>& candidates_;
    SessionLines lines_;
    platform::ReverseLineReader last_lines_;
    platform::json::FastParser parser_;
    ClaudeSessionConverter converter_;
    ScannedFile* file_ = nullptr;
};

}  // namespace

std::optional<std::string> scanned_session_id(const fs::path& file) {
    SessionLines lines;
    platform::json::FastParser parser;
    auto first = read_first_entry(file, lines, parser);
    if (!first || !*first) return std::nullopt;
    if ((*first)->session_id) return (*first)->session_id;
    platform::ReverseLineReader last_lines;
    auto last = read_last_entry(file, last_lines);
    if (!last) return std::nullopt;
    return session_id_from(**first, *last ? **last : **first, file);
}

void advance_listing(fs::directory_iterator& listing, const fs::path& folder) {
    std::error_code error;
    listing.increment(error);
    if (error) {
        write_provider_log_or_print(provider_id::claude_code, "WARN",
                                    fmt::format("⚠ Failed to list {}: {}", folder.string(), error.message()));
    }
}

Result<std::vector<ProjectInfo>> get_claude_projects(std::string_view home_directory) {
    std::vector<fs::path> candidates{expand_tilde(home_directory)};
    if (auto home = platform::home_folder()) candidates.push_back(*home / ".claude");
    const auto claude_home = filter_existing_paths(candidates);
    if (!claude_home) return fail(fmt::format("Claude home directory not found. Tried: {}", home_directory));

    const fs::path projects = *claude_home / "projects";
    std::error_code error;
    if (!fs::exists(fs::status(projects, error))) return std::vector<ProjectInfo>{};
    fs::directory_iterator listing(projects, error);
    if (error) return fail(fmt::format("Failed to read projects directory: {}", error.message()));

    std::vector<std::pair<platform::UtcTime, ProjectInfo>> found;
    for (const fs::directory_iterator end; listing != end; advance_listing(listing, projects)) {
        const fs::directory_entry& entry = *listing;
        std::error_code entry_error;
        if (!entry.is_directory(entry_error)) continue;
        const std::string name = entry.path().filename().string();
        if (!platform::is_valid_utf8(name)) continue;
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) != 0) continue;
        const platform::UtcTime modified = modification_time(info);
        found.emplace_back(modified, ProjectInfo{name, platform::to_valid_utf8(entry.path().string()),
                                                 platform::format_rfc3339_offset(modified)});
    }
    sort_projects_newest_first(found);
    return collect_project_infos(std::move(found));
}

Result<std::vector<SessionInfo>> scan_claude_sessions(const fs::path& claude_home,
                                                      const std::optional<std::vector<std::string>>& selection) {
    const fs::path projects = claude_home / "projects";
    std::error_code error;
    if (!fs::exists(fs::status(projects, error))) return std::vector<SessionInfo>{};
    auto entries = platform::list_folder(projects);
    if (!entries) return fail(fmt::format("Failed to read Claude projects directory: {}", entries.error()));

    std::vector<Candidate> candidates;
    // A project folder reached again through a link holds the same sessions.
    for (const fs::directory_entry& project : platform::one_entry_per_real_file(std::move(*entries))) {
        std::error_code entry_error;
        if (!project.is_directory(entry_error)) continue;
        const std::string project_name = project.path().filename().string();
        if (!platform::is_valid_utf8(project_name)) continue;
        if (selection && std::find(selection->begin(), selection->end(), project_name) == selection->end()) continue;
        fs::directory_iterator files(project.path(), entry_error);
        if (entry_error) {
            write_provider_log_or_print(provider_id::claude_code, "WARN",
                                        platform::unreadable_folder_warning(project.path(), entry_error.message()));
            continue;
        }
        for (const fs::directory_iterator files_end; files != files_end; advance_listing(files, project.path())) {
            const fs::directory_entry& file = *files;
            const std::string name = file.path().filename().string();
            if (!has_jsonl_extension(name)) continue;
            if (platform::is_valid_utf8(name) && name.starts_with("agent-")) continue;
            std::error_code size_error;
            const std::uintmax_t size = file.file_size(size_error);
            candidates.push_back({file.path(), project_name, size_error ? 0 : size});
        }
    }

    ScanListing found_files;
    for (const Candidate& candidate : candidates) found_files.add_file(candidate.size);
    const ScanFailureTexts texts{provider_id::claude_code, [&](std::size_t index, std::string_view reason) {
                                     return fmt::format("Failed to parse session {}: {}",
                                                        candidates[index].file.string(), reason);
                                 }};
    std::vector<SessionInfo> sessions = scan_on_every_core(found_files, texts,
                                                           [&] { return SessionScanWorker(candidates); });
    write_provider_log_or_print(provider_id::claude_code, "INFO",
                                fmt::format("📊 Found {} Claude Code sessions", sessions.size()));
    return sessions;
}

}  // namespace sessalink::providers::claude
