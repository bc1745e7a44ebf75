#include "providers/copilot/scanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/provider_ids.h"
#include "logs/logging.h"
#include "platform/error_text.h"
#include "platform/folder_listing.h"
#include "platform/utf8_text.h"
#include "providers/common/cache_path.h"
#include "providers/common/copy_writer.h"
#include "providers/common/parallel_scan.h"
#include "providers/common/provider_lists.h"
#include "providers/common/tracked_files.h"
#include "providers/copilot/parser.h"
#include "providers/copilot/session_cache.h"

namespace sessalink::providers::copilot {
namespace fs = std::filesystem;

namespace {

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

// One worker's reused reader and copy buffer. The session is placed before it is converted, so
// that its lines go straight into the copy instead of being held.
class SessionImport {
public:
    SessionImport(const std::vector<EventsFile>& files, const std::optional<std::vector<std::string>>& projects)
        : files_(files), projects_(projects) {}

    void operator()(std::size_t index, ScannedFile& out) {
        auto session = run(files_[index], out);
        if (!session) out.failed(std::move(session.error()));
        else if (*session) out.found(std::move(**session));
    }

private:
    // Nothing when the session is not selected; its conversion warnings are held for its turn.
    Result<std::optional<SessionInfo>> run(const EventsFile& events, ScannedFile& out) {
        if (auto opened = reader_.open(events.file); !opened) return std::unexpected(std::move(opened.error()));
        auto config = load_copilot_config();
        const std::vector<std::string> no_folders;
        CopilotPlace place = reader_.place(config ? config->trusted_folders : no_folders);
        const bool wanted = selected(place.project_name, projects_);

        // A copy that cannot be written fails the file only once the file is known to parse.
        CopyWriter copy(copy_buffer_);
        std::optional<std::string> write_error;
        if (wanted) {
            if (auto opened = copy.open(provider_id::github_copilot); !opened) write_error = std::move(opened.error());
        }
        auto session = reader_.convert(
            events.session_id, std::move(place), [&](std::string line) { out.print_error(std::move(line)); },
            [&](const CanonicalEntry& entry) {
                if (!wanted || write_error || !copy.add(entry)) return;  // a line that cannot be written is dropped
                if (auto flushed = copy.flush_when_full(); !flushed) write_error = std::move(flushed.error());
            });
        if (!session) return std::unexpected(std::move(session.error()));
        if (!wanted) return std::optional<SessionInfo>{};
        auto path = canonical_cache_path(provider_id::github_copilot, session->project_path, events.session_id);
        if (!path) return fail(fmt::format("Failed to get canonical path: {}", path.error()));
        auto write_failure = [](std::string_view error) {
            return fmt::format("Failed to write canonical cache file: {}", error);
        };
        if (write_error) return fail(write_failure(*write_error));
        auto staged = copy.stage(*path);
        if (!staged) return fail(write_failure(staged.error()));

        SessionInfo info;
        info.provider = std::string(provider_id::github_copilot);
        info.project_name = session->project_name;
        info.session_id = session->session_id;
        info.file_path = *path;
        const std::string name = info.file_path.filename().string();
        if (platform::is_valid_utf8(name)) info.file_name = name;
        info.session_start_time = session->start_time;
        info.session_end_time = session->end_time;
        info.duration_ms = session->duration_ms;
        info.file_size = copy.size();
        info.cwd = session->project_path;
        out.keep_copy(std::move(*staged), write_failure);
        out.after_commit([copy = info.file_path](bool placed) {
            if (placed) remove_copies_in_other_projects(provider_id::github_copilot, copy);
        });
        return std::optional(std::move(info));
    }

    const std::vector<EventsFile>& files_;
    const std::optional<std::vector<std::string>>& projects_;
    CopilotEventsReader reader_;
    std::string copy_buffer_;
};

}  // namespace

Result<std::vector<SessionInfo>> scan_copilot_sessions(const fs::path& home,
                                                       const std::optional<std::vector<std::string>>& projects) {
    const fs::path folder = home / "session-state";
    if (!metadata_readable(folder)) return std::vector<SessionInfo>{};
    auto entries = platform::list_folder(folder);
    if (!entries) return fail(fmt::format("Failed to read Copilot session directory: {}", entries.error()));

    std::vector<EventsFile> files;
    ScanListing listing;
    // A session folder reached again through a link would be a second session of the same events.
    for (const fs::directory_entry& entry : platform::one_entry_per_real_file(std::move(*entries))) {
        fs::path file = events_file(entry);
        auto session_id = copilot_session_id(file, folder);
        if (!session_id) continue;
        const auto size = events_file_size(file, listing);
        if (!size) continue;
        listing.add_file(*size);
        files.push_back({std::move(file), std::move(*session_id)});
    }
    const ScanFailureTexts texts{provider_id::github_copilot, [&](std::size_t index, std::string_view reason) {
                                     return fmt::format("Failed to parse Copilot session {}: {}",
                                                        files[index].file.string(), reason);
                                 }};
    std::vector<SessionInfo> found = scan_on_every_core(listing, texts, [&] { return SessionImport(files, projects); });
    write_provider_log_or_print(provider_id::github_copilot, "INFO",
                                fmt::format("📊 Found {} GitHub Copilot sessions", found.size()));
    return found;
}

}  // namespace sessalink::providers::copilot
