#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/notifier.h"
#include "platform/result.h"

namespace sessalink::providers::opencode {

// How long a session's message folder, and a message's part folder, stay watched after their
// last change: old messages never change, and a session taken up again says so through its
// session file or a new part folder.
struct OpenCodeWatchWindows {
    std::chrono::minutes session{60};
    std::chrono::minutes message{10};
};

// The folders of a storage tree that are watched: the tree's own folders (the storage folder,
// project, session, each project's session folder, message and part), and the message and part
// folders of recent activity, each watched on its own so that a history of many sessions takes
// a few watches instead of one per message. Owned by the watch thread.
class OpenCodeWatchedFolders {
public:
    using Clock = std::chrono::steady_clock;

    OpenCodeWatchedFolders(std::shared_ptr<platform::Notifier> notifier, std::filesystem::path storage,
                           OpenCodeWatchWindows windows = {});

    // The tree's own folders, then the message and part folders changed within their window
    // before `now`. Fails only when one of the tree's own folders cannot be watched.
    Status start(std::filesystem::file_time_type now);

    // Keeps the folder of a changed path watched; a folder that appeared directly under a
    // session, message or part folder is watched from now on, and the entries it already holds
    // are given back, to be taken as created.
    std::vector<std::filesystem::path> noticed(const std::filesystem::path& path, Clock::time_point now);

    // Watches the session's message folder if it is not watched yet; true when this added it.
    bool watch_session(const std::string& session_id, Clock::time_point now);

    // Lets go of the message and part folders quiet for longer than their window (looked for
    // once a minute at most).
    void let_go_of_quiet(Clock::time_point now);

    std::size_t count() const { return fixed_.size() + recent_.size(); }

    // Why a folder could not be watched (for example the limit on watches), the first time.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    struct Recent {
        Clock::time_point last_change;
        std::chrono::minutes window;
    };

    bool watch_recent(const std::filesystem::path& folder, std::chrono::minutes window, Clock::time_point now);
    Status watch_fixed(const std::filesystem::path& folder);
    std::optional<std::chrono::minutes> window_below(const std::filesystem::path& parent) const;

    std::shared_ptr<platform::Notifier> notifier_;
    std::filesystem::path storage_;
    OpenCodeWatchWindows windows_;
    std::unordered_set<std::string> fixed_;           // the tree's own folders
    std::unordered_map<std::string, Recent> recent_;  // by the folder's path
    Clock::time_point last_sweep_{};
    std::optional<std::string> failure_;
};

}  // namespace sessalink::providers::opencode
