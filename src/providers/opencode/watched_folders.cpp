/*
 * Decides which folders of a storage tree are watched and passes that on to the notifier. start
 * sets up the watches, after which noticed takes each changed path, watch_session adds a session
 * on request, and let_go_of_quiet drops folders without recent changes. Folders in fixed_ stay,
 * while those in recent_ carry a last change and a window. Both are keyed by the exact path text,
 * so changed paths must be spelled as the watched folders were.
 */
#include "providers/opencode/watched_folders.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <utility>

namespace sessalink::providers::opencode {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> tree_folders{"project", "session", "message", "part"};

// symlink_status does not follow links, so a link to a folder is not watched. A path that is gone
// or cannot be examined gives false too.
bool is_real_folder(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    return entries;
}

bool changed_since(const fs::path& folder, fs::file_time_type since) {
    std::error_code error;
    const auto changed = fs::last_write_time(folder, error);
    return !error && changed >= since;
}

}  // namespace

OpenCodeWatchedFolders::OpenCodeWatchedFolders(std::shared_ptr<platform::Notifier> notifier, fs::path storage,
                                               OpenCodeWatchWindows windows)
    : notifier_(std::move(notifier)), storage_(std::move(storage)), windows_(windows) {}

Status OpenCodeWatchedFolders::start(fs::file_time_type now) {
    if (auto watched = watch_fixed(storage_); !watched) return watched;
    for (std::string_view name : tree_folders) {
        const fs::path folder = storage_ / name;
        if (!is_real_folder(folder)) continue;
        if (auto watched = watch_fixed(folder); !watched) return watched;
    }
    // The session folder is already watched when it is listed, so a project folder created in
    // between is either in the list or reported as a change.
    for (const fs::path& projects : entries_of(storage_ / "session")) {
        if (!is_real_folder(projects)) continue;
        if (auto watched = watch_fixed(projects); !watched) return watched;
    }
    // File times and the steady clock cannot be compared, so the file time only selects the
    // folders and their window then starts afresh. A message folder last changed 50 minutes ago
    // passes the default 60 and is kept for another 60 from here.
    const auto started = Clock::now();
    for (const auto& [name, window] : {std::pair{"message", windows_.session}, std::pair{"part", windows_.message}}) {
        for (const fs::path& folder : entries_of(storage_ / name)) {
            if (is_real_folder(folder) && changed_since(folder, now - window)) watch_recent(folder, window, started);
        }
    }
    return {};
}

std::vector<fs::path> OpenCodeWatchedFolders::noticed(const fs::path& path, Clock::time_point now) {
    const fs::path parent = path.parent_path();
    // This comes before the early returns, because a change to a plain file must also renew the
    // folder it lies in.
    if (auto recent = recent_.find(parent.native()); recent != recent_.end()) recent->second.last_change = now;
    if (recent_.contains(path.native()) || fixed_.contains(path.native()) || !is_real_folder(path)) return {};
    if (parent == storage_) {
        const std::string name = path.filename().native();
        if (std::find(tree_folders.begin(), tree_folders.end(), name) == tree_folders.end()) return {};
        if (!watch_fixed(path)) return {};
    } else if (parent == storage_ / "session") {
        if (!watch_fixed(path)) return {};
    } else if (auto window = window_below(parent)) {
        if (!watch_recent(path, *window, now)) return {};
    } else {
        return {};
    }
    // Listed only after the watch is in place, so an entry that arrives between the two steps is
    // not lost; it may be both returned and reported.
    return entries_of(path);
}

bool OpenCodeWatchedFolders::watch_session(const std::string& session_id, Clock::time_point now) {
    const fs::path folder = storage_ / "message" / session_id;
    if (auto recent = recent_.find(folder.native()); recent != recent_.end()) {
        recent->second.last_change = now;
        return false;
    }
    return is_real_folder(folder) && watch_recent(folder, windows_.session, now);
}

void OpenCodeWatchedFolders::let_go_of_quiet(Clock::time_point now) {
    if (now - last_sweep_ < std::chrono::minutes(1)) return;
    last_sweep_ = now;
    std::erase_if(recent_, [&](const auto& item) {
        // A folder quiet for exactly its window is kept; with 10 minutes it goes at the first
        // sweep after that.
        if (now - item.second.last_change <= item.second.window) return false;
        notifier_->unwatch(item.first);
        return true;
    });
}

// Message folders directly under `message` use the session window and part folders under `part`
// use the message window, as in start.
std::optional<std::chrono::minutes> OpenCodeWatchedFolders::window_below(const fs::path& parent) const {
    if (parent == storage_ / "message") return windows_.session;
    if (parent == storage_ / "part") return windows_.message;
    return std::nullopt;
}

bool OpenCodeWatchedFolders::watch_recent(const fs::path& folder, std::chrono::minutes window, Clock::time_point now) {
    auto watched = notifier_->watch(folder, platform::WatchMode::non_recursive);
    if (!watched) {
        // A folder that went away meanwhile is no failure.
        if (!failure_ && is_real_folder(folder)) failure_ = std::move(watched.error());
        return false;
    }
    recent_.insert_or_assign(folder.native(), Recent{now, window});
    return true;
}

Status OpenCodeWatchedFolders::watch_fixed(const fs::path& folder) {
    auto watched = notifier_->watch(folder, platform::WatchMode::non_recursive);
    if (!watched) {
        // Only the first failure is kept. The error is copied, not moved, because `watched` is
        // still returned with it.
        if (!failure_ && is_real_folder(folder)) failure_ = watched.error();
        return watched;
    }
    fixed_.insert(folder.native());
    return {};
}

}  // namespace sessalink::providers::opencode
