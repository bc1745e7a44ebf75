#include "providers/gemini/scanner.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "logs/logging.h"
#include "platform/folder_listing.h"
#include "platform/time_format.h"
#include "platform/utf8_text.h"
#include "providers/common/parallel_scan.h"
#include "providers/common/provider_lists.h"
#include "providers/common/tracked_files.h"
#include "providers/gemini/converter.h"
#include "providers/gemini/parser.h"
#include "providers/gemini/project_dir.h"

namespace sessalink::providers::gemini {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProvider = "gemini-code";

void log(std::string_view level, const std::string& message) { write_provider_log_or_print(kProvider, level, message); }

bool selected(const std::string& name, const std::optional<std::vector<std::string>>& projects) {
    if (!projects) return true;
    return platform::is_valid_utf8(name) && std::find(projects->begin(), projects->end(), name) != projects->end();
}

std::optional<SessionInfo::Instant> instant(std::string_view text) {
    auto parsed = platform::parse_rfc3339(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// The file's text is dropped once parsed, before the conversion makes more of it.
Result<GeminiSession> read_chat(const fs::path& file) {
    auto text = platform::read_utf8_file(file);
    if (!text) return fail(fmt::format("Failed to read file: {}", text.error()));
    auto session = parse_gemini_session_json(*text);
    if (!session) return fail(fmt::format("Failed to parse Gemini session JSON: {}", session.error()));
    return session;
}

// One worker's reused copy buffer. Each chat file is read and parsed once, for its facts and its copy.
class ChatScan {
public:
    explicit ChatScan(const std::vector<fs::path>& files) : files_(files) {}

    void operator()(std::size_t index, ScannedFile& out) {
        auto session = scan_chat_file(files_[index], out);
        if (session) out.found(std::move(*session));
        else out.failed(std::move(session.error()));
    }

private:
    Result<SessionInfo> scan_chat_file(const fs::path& file, ScannedFile& out) {
        auto session = read_chat(file);
        if (!session) return std::unexpected(std::move(session.error()));

        SessionInfo info;
        info.provider = std::string(kProvider);
        info.session_id = file.stem().string();
        info.file_name = info.session_id + ".jsonl";
        info.session_start_time = instant(session->start_time);
        info.session_end_time = instant(session->last_updated);
        if (info.session_start_time && info.session_end_time) {
            info.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*info.session_end_time -
                                                                                     *info.session_start_time)
                                   .count();
        }

        info.cwd = session_project_dir(*session);
        auto copy = stage_gemini_copy(*session, info.session_id, info.cwd, copy_buffer_);
        if (!copy) return fail(fmt::format("Failed to convert to canonical format: {}", copy.error().message));
        info.file_path = copy->file.target();
        info.file_size = copy->size;
        out.keep_copy(std::move(copy->file), [target = info.file_path](std::string_view) {
            return fmt::format("Failed to convert to canonical format: Failed to write canonical JSONL to {}",
                               target.string());
        });
        info.project_name = info.cwd ? project_name_from_path(*info.cwd).value_or(session->project_hash)
                                     : session->project_hash;
        info.project_hash = session->project_hash;
        return info;
    }

    const std::vector<fs::path>& files_;
    std::string copy_buffer_;
};

// The chat files of one project folder, in listing order.
void list_project(const fs::path& folder, std::vector<fs::path>& files, ScanListing& listing) {
    const fs::path chats = folder / "chats";
    if (!metadata_readable(chats)) return;
    for (const fs::directory_entry& entry :
         platform::list_folder_or_warn(chats, [&](const std::string& warning) { listing.log("WARN", warning); })) {
        if (!is_gemini_chat_file_name(entry.path().filename().string())) continue;
        std::error_code size_error;
        const auto size = entry.file_size(size_error);
        listing.add_file(size_error ? 0 : size);
        files.push_back(entry.path());
    }
}

}  // namespace

Result<std::vector<SessionInfo>> scan_gemini_sessions(const fs::path& home,
                                                      const std::optional<std::vector<std::string>>& projects) {
    const fs::path tmp = home / "tmp";
    if (!metadata_readable(tmp)) return std::vector<SessionInfo>{};
    std::error_code error;
    fs::directory_iterator tmp_listing(tmp, error);
    if (error) return fail(fmt::format("Failed to read Gemini tmp directory: {}", error.message()));

    std::vector<fs::path> files;
    ScanListing listing;
    for (auto entry = fs::begin(tmp_listing); entry != fs::end(tmp_listing); entry.increment(error)) {
        if (error) break;
        const std::string name = entry->path().filename().string();
        std::error_code type_error;
        if (name == "bin" || !entry->is_directory(type_error) || !selected(name, projects)) continue;
        list_project(entry->path(), files, listing);
    }
    const ScanFailureTexts texts{kProvider, [&](std::size_t index, std::string_view reason) {
                                     return fmt::format("Failed to parse Gemini session {}: {}", files[index].string(),
                                                        reason);
                                 }};
    std::vector<SessionInfo> found = scan_on_every_core(listing, texts, [&] { return ChatScan(files); });
    log("INFO", fmt::format("📊 Found {} Gemini sessions", found.size()));
    return found;
}

}  // namespace sessalink::providers::gemini
