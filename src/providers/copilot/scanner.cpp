#include "providers/copilot/scanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "logs/logging.h"
#include "platform/error_text.h"
#include "platform/folder_listing.h"
#include "platform/utf8_text.h"
#include "providers/common/parallel_scan.h"
#include "providers/common/provider_lists.h"
#include "providers/common/tracked_files.h"
#include "providers/copilot/parser.h"
#include "providers/copilot/session_cache.h"

namespace sessalink::providers::copilot {
namespace fs = std::filesystem;

namespace {

void log(std::string_view level, const std::string& message) { write_provider_log_or_print(kProvider, level, message); }

bool selected(const std::string& name, const std::optional<std::vector<std::string>>& projects) {
    return !projects || std::find(projects->begin(), projects->end(), name) != projects->end();
}

// The events file a listing entry stands for: the entry itself, or a session folder's events.jsonl.
fs::path events_file(const fs::directory_entry& entry) {
    std::error_code error;
    if (entry.is_directory(error)) return entry.path() / "events.jsonl";
    return entry.path();
}

// The events file's size, when it is there. A session folder that cannot be entered is named in
// the log rather than passed over unseen.
std::optional<std::uint64_t> events_file_size(const fs::path& file, ScanListing& listing) {
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) return static_cast<std::uint64_t>(info.st_size);
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) {
        listing.log("WARN", platform::unreadable_folder_warning(file.parent_path(), platform::error_text(error)));
    }
    return std::nullopt;
}

struct EventsFile {
    fs::path file;
    std::string session_id;
};

// Nothing when the session is not selected; its conversion warnings are held for its turn.
Result<std::optional<SessionInfo>> scan_session(const EventsFile& events,
                                                const std::optional<std::vector<std::string>>& projects,
                                                ScannedFile& out) {
    auto session = parse_copilot_session(events.file, events.session_id,
                                         [&](std::string line) { out.print_error(std::move(line)); });
    if (!session) return std::unexpected(std::move(session.error()));
    if (!selected(session->project_name, projects)) return std::optional<SessionInfo>{};
    auto copy = stage_canonical_copy(*session);
    if (!copy) return std::unexpected(std::move(copy.error()));

    SessionInfo info;
    info.provider = std::string(kProvider);
    info.project_name = session->project_name;
    info.session_id = session->session_id;
    info.file_path = copy->target();
    const std::string name = info.file_path.filename().string();
    if (platform::is_valid_utf8(name)) info.file_name = name;
    info.session_start_time = session->start_time;
    info.session_end_time = session->end_time;
    info.duration_ms = session->duration_ms;
    info.file_size = session->content.size();
    info.cwd = session->project_path;
    out.keep_copy(std::move(*copy),
                  [](std::string_view error) { return fmt::format("Failed to write canonical cache file: {}", error); });
    return std::optional(std::move(info));
}

}  // namespace

Result<std::vector<SessionInfo>> scan_copilot_sessions(const fs::path& home,
                                                       const std::optional<std::vector<std::string>>& projects) {
    const fs::path folder = home / "session-state";
    if (!metadata_readable(folder)) return std::vector<SessionInfo>{};
    std::error_code error;
    fs::directory_iterator session_listing(folder, error);
    if (error) return fail(fmt::format("Failed to read Copilot session directory: {}", error.message()));

    std::vector<EventsFile> files;
    ScanListing listing;
    for (auto entry = fs::begin(session_listing); entry != fs::end(session_listing); entry.increment(error)) {
        if (error) break;
        fs::path file = events_file(*entry);
        auto session_id = copilot_session_id(file, folder);
        if (!session_id) continue;
        const auto size = events_file_size(file, listing);
        if (!size) continue;
        listing.add_file(*size);
        files.push_back({std::move(file), std::move(*session_id)});
    }
    const ScanFailureTexts texts{kProvider, [&](std::size_t index, std::string_view reason) {
                                     return fmt::format("Failed to parse Copilot session {}: {}",
                                                        files[index].file.string(), reason);
                                 }};
    std::vector<SessionInfo> found = scan_on_every_core(listing, texts, [&] {
        return [&](std::size_t index, ScannedFile& out) {
            auto session = scan_session(files[index], projects, out);
            if (!session) out.failed(std::move(session.error()));
            else if (*session) out.found(std::move(**session));
        };
    });
    log("INFO", fmt::format("📊 Found {} GitHub Copilot sessions", found.size()));
    return found;
}

}  // namespace sessalink::providers::copilot
