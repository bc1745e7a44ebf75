#pragma once

// File-system change notifier. Events arrive on a channel; destroying the notifier stops its
// threads and closes that channel, so a receiver waiting on it wakes at once with `closed`.
// Reads and opens are never reported: a watcher that reads the files it watches stays quiet.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/channel.h"
#include "platform/result.h"

namespace sessalink::platform {

enum class EventKind {
    create,  // a file or folder appeared (also a rename into a watched folder)
    modify,  // a file's content changed
    remove,  // a file or folder went away (also a rename out of a watched folder)
};

struct FsEvent {
    EventKind kind;
    std::vector<std::filesystem::path> paths;
};

// An event, or an error the notifier met while running (for example lost events).
using Notification = std::expected<FsEvent, std::string>;
using NotificationChannel = Channel<Notification>;

enum class WatchMode { non_recursive, recursive };

struct NotifierOptions {
    // Only the polling back end uses these.
    std::chrono::milliseconds poll_interval{2000};
    bool compare_contents = false;  // confirm a size or time change by the content's hash
};

class Notifier {
public:
    virtual ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Watches a folder (its entries, and with `recursive` every folder below it, including folders
    // created later) or a single file. Fails with a clear error when the path does not exist.
    // Symbolic links below a watched folder are never followed.
    virtual Status watch(const std::filesystem::path& path, WatchMode mode) = 0;

    // Stops watching a path given to watch() (with everything below it); any other path is ignored.
    virtual void unwatch(const std::filesystem::path& path) = 0;

    // The receiving side; shared so a watch thread can keep it while the owner keeps the notifier.
    std::shared_ptr<NotificationChannel> events() const { return events_; }

protected:
    Notifier() : events_(std::make_shared<NotificationChannel>()) {}
    void publish(FsEvent event) { events_->send(std::move(event)); }
    void publish_error(std::string message) { events_->send(std::unexpected(std::move(message))); }

private:
    std::shared_ptr<NotificationChannel> events_;
};

// The platform's native notifier (inotify).
Result<std::unique_ptr<Notifier>> create_notifier(const NotifierOptions& options = {});

// Compares the watched trees every `poll_interval`: size and modification time, then (with
// `compare_contents`) the content's hash.
Result<std::unique_ptr<Notifier>> create_poll_notifier(const NotifierOptions& options = {});

namespace detail {

// "Cannot watch {path}: {reason}"
std::string watch_error(const std::filesystem::path& path, const std::string& reason);

// Calls `visit` for every entry below `folder` (all levels with `recursive`), a folder before its
// entries, without following symbolic links. Entries that vanish or cannot be read are skipped.
template <typename Visit>
void for_each_entry(const std::filesystem::path& folder, WatchMode mode, Visit&& visit) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        visit(*it);
        std::error_code type_ec;
        if (mode == WatchMode::recursive && it->is_directory(type_ec) && !it->is_symlink(type_ec))
            for_each_entry(it->path(), mode, visit);
    }
}

}  // namespace detail

}  // namespace sessalink::platform
