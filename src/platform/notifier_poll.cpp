#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/notifier.h"
#include "platform/regular_file.h"
#include "platform/threads.h"

namespace sessalink::platform {
namespace {

namespace fs = std::filesystem;

struct EntryState {
    bool is_folder = false;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    // With content comparison; empty when unreadable, not read yet (a watch reads no content) or
    // grown since it was read.
    std::optional<std::uint64_t> hash;
    bool unread = false;  // recorded by a watch, before any poll

    bool same_metadata(const EntryState& other) const { return size == other.size && modified_ns == other.modified_ns; }
};

using Snapshot = std::map<fs::path, EntryState>;

struct Tree {
    fs::path root;
    WatchMode mode;
    Snapshot snapshot;
};

// FNV-1a: only tells "same content" from "different content" between two polls.
std::optional<std::uint64_t> content_hash(const fs::path& path) {
    auto file = open_regular_file(path);
    if (!file) return std::nullopt;
    std::uint64_t hash = 14695981039346656037ull;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(file->get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return hash;
        for (ssize_t i = 0; i < got; ++i) {
            hash ^= static_cast<unsigned char>(buffer[i]);
            hash *= 1099511628211ull;
        }
    }
}

class PollNotifier final : public Notifier {
public:
    explicit PollNotifier(const NotifierOptions& options)
        : options_(options), thread_([this] {
              name_this_thread("fs-poll");
              run();
          }) {}

    ~PollNotifier() override {
        stopping_ = true;  // a poll reading contents leaves at its next file
        { std::lock_guard lock(mutex_); }
        wake_.notify_all();
        thread_.join();
    }

    Status watch(const fs::path& path, WatchMode mode) override {
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (ec || !fs::exists(status))
            return fail(detail::watch_error(path, ec ? ec.message() : std::generic_category().message(ENOENT)));
        Tree tree{path, fs::is_directory(status) ? mode : WatchMode::non_recursive, {}};
        // Sizes and times only: the contents are read by the first poll on this notifier's thread, so
        // a watch of a large history returns at once, and a change before that poll still shows
        // in the times.
        tree.snapshot = scan(tree, {}, Contents::skip);
        std::lock_guard lock(mutex_);
        trees_.push_back(std::move(tree));
        return {};
    }

    void unwatch(const fs::path& path) override {
        std::lock_guard lock(mutex_);
        std::erase_if(trees_, [&](const Tree& tree) { return tree.root == path; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, options_.poll_interval, [&] { return stopping_.load(); })) {
            std::vector<FsEvent> events;
            for (auto& tree : trees_) compare(tree, events);
            if (stopping_) return;
            lock.unlock();
            for (auto& event : events) publish(std::move(event));
            lock.lock();
        }
    }

    enum class Contents { skip, read };

    // The watched path itself (followed if it is a link) and the entries below it (never followed).
    Snapshot scan(const Tree& tree, const Snapshot& previous, Contents contents) const {
        Snapshot snapshot;
        struct stat root_info {};
        if (::stat(tree.root.c_str(), &root_info) != 0) return snapshot;
        record(tree.root, root_info, previous, contents, snapshot);
        if (!S_ISDIR(root_info.st_mode)) return snapshot;
        detail::for_each_entry(tree.root, tree.mode, [&](const fs::directory_entry& entry) {
            struct stat info {};
            if (::lstat(entry.path().c_str(), &info) == 0) record(entry.path(), info, previous, contents, snapshot);
        });
        return snapshot;
    }

    void record(const fs::path& path, const struct stat& info, const Snapshot& previous, Contents contents,
                Snapshot& snapshot) const {
        EntryState state;
        state.is_folder = S_ISDIR(info.st_mode);
        state.size = info.st_size;
        state.modified_ns = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
        // Only a regular file's content is read: a FIFO would block the poll, a device never end.
        if (options_.compare_contents && contents == Contents::read && S_ISREG(info.st_mode) && !stopping_) {
            const auto before = previous.find(path);
            const bool known = before != previous.end() && !before->second.is_folder;
            if (known && before->second.same_metadata(state) && !before->second.unread)
                state.hash = before->second.hash;
            // Contents tell apart only a file whose time changed under the same size: one whose size
            // changed has changed, and reading a growing file whole at each change cost the more the
            // longer it grew.
            else if (!known || before->second.size == state.size) state.hash = content_hash(path);
        } else {
            state.unread = contents == Contents::skip;
        }
        snapshot.emplace(path, state);
    }

    // Without a hash from before (not read yet), a change of size or time counts.
    bool content_changed(const EntryState& before, const EntryState& now) const {
        if (options_.compare_contents) return !now.hash || before.hash != now.hash;
        return !before.same_metadata(now);
    }

    void compare(Tree& tree, std::vector<FsEvent>& events) const {
        Snapshot now = scan(tree, tree.snapshot, Contents::read);
        if (stopping_) return;
        auto before = tree.snapshot.begin();
        auto after = now.begin();
        while (before != tree.snapshot.end() || after != now.end()) {
            if (after == now.end() || (before != tree.snapshot.end() && before->first < after->first)) {
                events.push_back({EventKind::remove, {before++->first}});
            } else if (before == tree.snapshot.end() || after->first < before->first) {
                events.push_back({EventKind::create, {after++->first}});
            } else {
                const auto& [path, old_state] = *before++;
                const auto& new_state = after++->second;
                if (old_state.is_folder != new_state.is_folder) {
                    events.push_back({EventKind::remove, {path}});
                    events.push_back({EventKind::create, {path}});
                } else if (!new_state.is_folder && !old_state.same_metadata(new_state) &&
                           content_changed(old_state, new_state)) {
                    events.push_back({EventKind::modify, {path}});
                }
            }
        }
        tree.snapshot = std::move(now);
    }

    const NotifierOptions options_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stopping_ = false;
    std::vector<Tree> trees_;
    std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace

Result<std::unique_ptr<Notifier>> create_poll_notifier(const NotifierOptions& options) {
    try {
        return std::make_unique<PollNotifier>(options);
    } catch (const std::system_error& error) {  // the thread could not be started
        return fail(std::string("Cannot start the file notifier: ") + error.what());
    }
}

}  // namespace sessalink::platform
