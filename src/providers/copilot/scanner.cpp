#include "providers/copilot/scanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "logs/logging.h"
#include "platform/folder_listing.h"
#include "platform/utf8_text.h"
#include "providers/common/provider_lists.h"
#include "providers/common/tracked_files.h"
#include "providers/copilot/parser.h"
#include "providers/copilot/session_cache.h"
#include "providers/common/skipped_files.h"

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

// A session folder that cannot be entered is named in the log rather than passed over unseen.
bool events_file_present(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) return true;
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) {
        log("WARN", platform::unreadable_folder_warning(file.parent_path(), std::strerror(error)));
    }
    return false;
}

// Nothing when the session is not selected.
Result<std::optional<SessionInfo>> scan_session(const fs::path& file, const std::string& session_id,
                                                const std::optional<std::vector<std::string>>& projects) {
    auto session = parse_copilot_session(file, session_id);
    if (!session) return std::unexpected(std::move(session.error()));
    if (!selected(session->project_name, projects)) return std::optional<SessionInfo>{};
    auto copy = write_canonical_copy(*session);
    if (!copy) return std::unexpected(std::move(copy.error()));

    SessionInfo info;
    info.provider = std::string(kProvider);
    info.project_name = session->project_name;
    info.session_id = session->session_id;
    info.file_path = *copy;
    const std::string name = copy->filename().string();
    if (platform::is_valid_utf8(name)) info.file_name = name;
    info.session_start_time = session->start_time;
    info.session_end_time = session->end_time;
    info.duration_ms = session->duration_ms;
    info.file_size = get_file_size(*copy).value_or(0);
    info.cwd = session->project_path;
    return std::optional(std::move(info));
}

}  // namespace

Result<std::vector<SessionInfo>> scan_copilot_sessions(const fs::path& home,
                                                       const std::optional<std::vector<std::string>>& projects) {
    const fs::path folder = home / "session-state";
    if (!metadata_readable(folder)) return std::vector<SessionInfo>{};
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) return fail(fmt::format("Failed to read Copilot session directory: {}", error.message()));

    std::vector<SessionInfo> found;
    for (auto entry = fs::begin(listing); entry != fs::end(listing); entry.increment(error)) {
        if (error) break;
        const fs::path file = events_file(*entry);
        const auto session_id = copilot_session_id(file, folder);
        if (!session_id || !events_file_present(file)) continue;
        auto session = scan_session(file, *session_id, projects);
        if (!session) {
            log("WARN", fmt::format("Failed to parse Copilot session {}: {}", file.string(), session.error()));
            note_skipped_file(session.error());
            continue;
        }
        if (*session) found.push_back(std::move(**session));
    }
    log("INFO", fmt::format("📊 Found {} GitHub Copilot sessions", found.size()));
    return found;
}

}  // namespace sessalink::providers::copilot
