/*
 * Turns inotify events into notifications on one background thread. `watch` registers a path, and
 * in recursive mode the real folders below it, in a map from watch descriptor to path. The thread
 * waits in `poll`, reads events in batches and uses that map to turn a descriptor and an entry
 * name back into a full path. Callers and the thread share the map, so it is touched only under
 * the mutex; what a batch yields is gathered under that lock and published after its release.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/error_text.h"
#include "platform/notifier.h"
#include "platform/threads.h"

namespace sessalink::platform {
namespace {

namespace fs = std::filesystem;

// No IN_ACCESS, IN_OPEN or IN_CLOSE_*: reading a watched file must stay silent. IN_MODIFY alone
// reports content changes, also of files a writer keeps open.
constexpr std::uint32_t kEventMask = IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF;

// Folders found below a watched folder: never through a symbolic link, and only if still a folder.
constexpr std::uint32_t kSubfolderFlags = IN_ONLYDIR | IN_DONT_FOLLOW;

std::string add_watch_reason(int error) {
    if (error == ENOSPC) return "the limit on inotify watches (fs.inotify.max_user_watches) is reached";
    return error_text(error);
}

// Compares whole path components, so "/w/a/b" and "/w/a" itself are within "/w/a", while "/w/ab"
// is not.
bool is_within(const fs::path& path, const fs::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// `symlink_status` looks at the link itself, so a link to a folder does not count as one.
bool is_real_folder(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.symlink_status(ec).type() == fs::file_type::directory;
}

// Owns one descriptor; copying is deleted because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

struct Watch {
    // The native text: a path object also keeps each of its components, several times the size,
    // and a tree holds one watch per folder.
    std::string path;
    WatchMode mode;
    bool root;  // added by watch(), not found below another watch
};

class InotifyNotifier final : public Notifier {
public:
    InotifyNotifier(int inotify_fd, int wake_fd)
        : inotify_(inotify_fd), wake_(wake_fd), thread_([this] {
              name_this_thread("fs-notify");
              run();
          }) {}

    // The write makes `wake_` readable, which ends `run`. The join must come before the members go
    // and before the base destructor closes the channel the thread publishes to.
    ~InotifyNotifier() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }

    Status watch(const fs::path& path, WatchMode mode) override {
        std::error_code ec;
        // `status` follows links, so a link given as the path itself is watched through to its
        // target.
        const auto status = fs::status(path, ec);
        if (ec || !fs::exists(status)) return fail(detail::watch_error(path, ec ? ec.message() : error_text(ENOENT)));
        const WatchMode effective = fs::is_directory(status) ? mode : WatchMode::non_recursive;

        // Held from before the kernel watch exists until its map entry does: the thread may read
        // an early event, but cannot look it up until the entry is there.
        std::lock_guard lock(mutex_);
        const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), kEventMask);
        if (wd < 0) return fail(detail::watch_error(path, add_watch_reason(errno)));
        // inotify returns the same descriptor for a folder it already watches, so an entry found
        // earlier below another watch is replaced here and becomes a root.
        watches_.insert_or_assign(wd, Watch{path.native(), effective, true});
        if (effective == WatchMode::recursive) {
            std::vector<std::string> errors;
            watch_below(path, nullptr, errors);
            if (!errors.empty()) {
                // A partly watched tree is not kept: one error takes back the watches already
                // added.
                drop_watches_within(path);
                return fail(errors.front());
            }
        }
        return {};
    }

    void unwatch(const fs::path& path) override {
        std::lock_guard lock(mutex_);
        // Only roots match, so naming a subfolder that was merely found below a watch changes
        // nothing.
        const bool watched = std::ranges::any_of(
            watches_, [&](const auto& item) { return item.second.root && item.second.path == path.native(); });
        if (watched) drop_watches_within(path);
    }

private:
    void run() {
        pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        while (true) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                publish_error("Waiting for file events failed: " + error_text(errno));
                return;
            }
            // Checked before the events, so a steady stream of changes cannot delay the end.
            if (fds[1].revents != 0) return;
            if (fds[0].revents & POLLIN) read_events();
        }
    }

    void read_events() {
        // Aligned because the bytes are read in place as `inotify_event`. Events that do not fit
        // stay queued, and the next `poll` returns at once for them.
        alignas(inotify_event) char buffer[64 * 1024];
        const ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
        if (length <= 0) return;

        std::vector<FsEvent> events;
        std::vector<std::string> errors;
        {
            std::lock_guard lock(mutex_);
            for (const char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                handle(*event, events, errors);
                // The name's padded length varies: with a 16-byte header and `len` 16, the next
                // event starts 32 bytes on.
                at += sizeof(inotify_event) + event->len;
            }
        }
        for (auto& error : errors) publish_error(std::move(error));
        for (auto& event : events) publish(std::move(event));
    }

    void handle(const inotify_event& event, std::vector<FsEvent>& events, std::vector<std::string>& errors) {
        // Tested before the lookup, since an overflow event carries descriptor -1, which no watch
        // has.
        if (event.mask & IN_Q_OVERFLOW) {
            errors.emplace_back("Too many file events at once: some changes were not reported");
            rewatch_trees(errors);
            return;
        }
        const auto found = watches_.find(event.wd);
        if (found == watches_.end()) return;  // dropped earlier; its last events are stale
        // The kernel sends this once it has removed a watch itself, for example after the folder
        // was deleted.
        if (event.mask & IN_IGNORED) {
            watches_.erase(found);
            return;
        }
        // A copy, because the last branch below erases this entry while its path is still needed.
        const Watch watch = found->second;
        // An event about the watched item itself has no name: "/w" with "a.txt" gives "/w/a.txt",
        // with no name just "/w".
        const fs::path path = event.len > 0 ? fs::path(watch.path) / event.name : fs::path(watch.path);
        const bool folder_below = (event.mask & IN_ISDIR) && watch.mode == WatchMode::recursive;

        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            events.push_back({EventKind::create, {path}});
            if (folder_below) watch_new_folder(path, events, errors);
        } else if (event.mask & IN_MODIFY) {
            events.push_back({EventKind::modify, {path}});
        } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
            events.push_back({EventKind::remove, {path}});
            // A folder moved elsewhere keeps its watches, which would report under the old path.
            if (folder_below) drop_watches_within(path);
        } else if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && watch.root) {
            // Folders below report through their parent; only a watched path itself reports here.
            events.push_back({EventKind::remove, {fs::path(watch.path)}});
            drop_watches_within(fs::path(watch.path));
        }
    }

    // A folder that appears may already hold entries written before its watch existed.
    void watch_new_folder(const fs::path& folder, std::vector<FsEvent>& events, std::vector<std::string>& errors) {
        // The watch comes before the listing, so an entry created in between is not missed, though
        // it may be reported twice.
        if (!add_subfolder_watch(folder, errors)) return;
        watch_below(folder, &events, errors);
    }

    // Without `events`, entries found are watched but not reported. The walk visits a folder
    // before opening it, so its watch is in place before its entries are listed.
    void watch_below(const fs::path& folder, std::vector<FsEvent>* events, std::vector<std::string>& errors) {
        detail::for_each_entry(folder, WatchMode::recursive, [&](const fs::directory_entry& entry) {
            if (events) events->push_back({EventKind::create, {entry.path()}});
            if (is_real_folder(entry)) add_subfolder_watch(entry.path(), errors);
        });
    }

    bool add_subfolder_watch(const fs::path& folder, std::vector<std::string>& errors) {
        const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kEventMask | kSubfolderFlags);
        if (wd < 0) {
            // A folder that vanished or turned into something else meanwhile is no error.
            if (errno == ENOSPC || errno == ENOMEM)
                errors.push_back(detail::watch_error(folder, add_watch_reason(errno)));
            return false;
        }
        // `try_emplace` leaves an existing entry alone, so walking over a watched root does not
        // turn it into a plain subfolder.
        watches_.try_emplace(wd, Watch{folder.native(), WatchMode::recursive, false});
        return true;
    }

    void drop_watches_within(const fs::path& folder) {
        // Erasing at once means that events still queued for these descriptors, including the
        // final IN_IGNORED, find no entry and are dropped.
        std::erase_if(watches_, [&](const auto& item) {
            if (!is_within(fs::path(item.second.path), folder)) return false;
            ::inotify_rm_watch(inotify_.get(), item.first);
            return true;
        });
    }

    // After lost events, folders created meanwhile may lack their watch.
    void rewatch_trees(std::vector<std::string>& errors) {
        // Collected first, because `watch_below` inserts into `watches_`, and a rehash would
        // invalidate a loop over it.
        std::vector<fs::path> roots;
        for (const auto& [wd, watch] : watches_)
            if (watch.root && watch.mode == WatchMode::recursive) roots.emplace_back(watch.path);
        for (const auto& root : roots) watch_below(root, nullptr, errors);
    }

    FileDescriptor inotify_;
    FileDescriptor wake_;
    std::mutex mutex_;
    std::unordered_map<int, Watch> watches_;
    std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace

Result<std::unique_ptr<Notifier>> create_notifier(const NotifierOptions&) {
    const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0) return fail("Cannot start the file notifier: " + error_text(errno));
    const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) {
        // Saved first, since `close` may overwrite `errno`.
        const int error = errno;
        ::close(inotify_fd);
        return fail("Cannot start the file notifier: " + error_text(error));
    }
    try {
        // If the thread fails to start, the members already built close both descriptors.
        return std::make_unique<InotifyNotifier>(inotify_fd, wake_fd);
    } catch (const std::system_error& error) {  // the thread could not be started
        return fail(std::string("Cannot start the file notifier: ") + error.what());
    }
}

}  // namespace sessalink::platform
