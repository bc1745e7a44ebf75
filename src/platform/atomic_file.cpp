/*
 * Replaces files by writing a temporary in the target's folder and renaming it over the target,
 * which works because both names are on one file system. A single write syncs its data, renames
 * and syncs the folder in one call. A batch splits this: stage_file writes the bytes and hands
 * back an object owning the descriptor and temporary, and commit_staged_files later syncs and
 * renames them together. Until its rename succeeds, a temporary has an owner whose destructor
 * unlinks it, so early returns need no cleanup of their own.
 */
#include "platform/atomic_file.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/error_text.h"
#include "platform/temporary_files.h"
#include "platform/uuid.h"

namespace sessalink::platform {
namespace {

// Reads errno when called, so it must run before another call can change it. In the return
// statements below, the text is built before destructors close or unlink anything.
std::string errno_text(std::string_view action, const std::filesystem::path& path) {
    return fmt::format("Failed to {} {}: {}", action, path.string(), platform::error_text(errno));
}

// A file descriptor that is closed when it leaves scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Unlike the destructor, this hands the result of close to the caller. Resetting fd_ stops a
    // second close, which could hit an unrelated file that had since been given the same number.
    int release_and_close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// Removes the temporary unless the rename consumed it.
class TemporaryGuard {
public:
    explicit TemporaryGuard(std::filesystem::path path) : path_(std::move(path)) {}
    ~TemporaryGuard() {
        if (!committed_) ::unlink(path_.c_str());
    }
    TemporaryGuard(const TemporaryGuard&) = delete;
    TemporaryGuard& operator=(const TemporaryGuard&) = delete;
    void commit() { committed_ = true; }

private:
    std::filesystem::path path_;
    bool committed_ = false;
};

// A write may take only part of the bytes: if 4 of 10 are taken, the view shrinks to the other 6
// and the loop goes on. An interrupted call is retried with the view unchanged.
Status write_all(int fd, std::string_view contents, const std::filesystem::path& path) {
    while (!contents.empty()) {
        ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text("write", path));
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The rename itself is durable only once the folder's entry is synced.
void sync_folder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: by now the rename has taken effect, so a failure here does not turn the save
    // into an error.
    if (fd.valid()) ::fsync(fd.get());
}

// Opened with O_EXCL under a random name, so the kernel applies the umask to `mode` and no other
// writer can share the file.
std::pair<int, std::filesystem::path> create_temporary(const std::filesystem::path& folder, const std::string& name,
                                                       mode_t mode) {
    constexpr int attempts = 16;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::filesystem::path candidate = folder / fmt::format(".{}.{}.tmp", name, uuid_v4().substr(0, 8));
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) lock_temporary(fd);
        // Only a name clash is retried, with a fresh random part; another error returns at once,
        // and after 16 clashes the caller gets -1.
        if (fd >= 0 || errno != EEXIST) return {fd, candidate};
    }
    return {-1, {}};
}

#ifdef SESSALINK_TEST_HOOKS
std::mutex hook_mutex;
std::function<void(const std::filesystem::path&)> before_rename_hook;

void run_before_rename_hook(const std::filesystem::path& temporary) {
    // The hook is copied under the lock and called after its release, so a hook may itself call
    // set_before_rename_hook without deadlock.
    std::function<void(const std::filesystem::path&)> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = before_rename_hook;
    }
    if (hook) hook(temporary);
}
#else
void run_before_rename_hook(const std::filesystem::path&) {}
#endif

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                             const AtomicWriteOptions& options) {
    // A bare name such as "a.json" has an empty parent path, which open would reject, so "." is
    // used instead.
    std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    auto [raw_fd, temporary] = create_temporary(folder, target.filename().string(), options.mode.value_or(0666));
    if (raw_fd < 0) return fail(errno_text("create a temporary file in", folder));
    Fd fd(raw_fd);
    // Declared after fd and so destroyed first: when a write or flush fails, the name is removed
    // while the descriptor is still open.
    TemporaryGuard guard(temporary);

    // An explicit mode holds exactly, whatever the umask.
    if (options.mode && ::fchmod(fd.get(), *options.mode) != 0) return fail(errno_text("set the mode of", temporary));
    if (auto written = write_all(fd.get(), contents, temporary); !written) return written;
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // pointing at missing or partial contents.
    if (::fsync(fd.get()) != 0) return fail(errno_text("flush", temporary));
    if (fd.release_and_close() != 0) return fail(errno_text("close", temporary));

    run_before_rename_hook(temporary);

    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno_text("replace", target));
    // The temporary's name is gone after the rename, so the guard must no longer unlink it.
    guard.commit();
    sync_folder(folder);
    return {};
}

// The sync_file_range call starts write-back without making the file durable; that is left to
// commit_staged_files, which then has less to wait for.
Result<StagedFile> stage_file(const std::filesystem::path& target, std::string_view contents) {
    std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    auto [fd, temporary] = create_temporary(folder, target.filename().string(), 0666);
    if (fd < 0) return fail(errno_text("create a temporary file in", folder));
    StagedFile staged(fd, temporary, target);  // removes the temporary if the write fails
    if (auto written = write_all(fd, contents, temporary); !written) return std::unexpected(written.error());
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return staged;
}

StagedFile::StagedFile(int fd, std::filesystem::path temporary, std::filesystem::path target)
    : fd_(fd), temporary_(std::move(temporary)), target_(std::move(target)) {}

StagedFile::~StagedFile() { discard(); }

// The source is left with -1 and an empty path, so its destructor neither closes the descriptor
// nor unlinks the temporary now owned here.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temporary_(std::exchange(other.temporary_, {})),
      target_(std::move(other.target_)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // The replacement held so far is dropped first, or its descriptor and temporary would be
        // left behind.
        discard();
        fd_ = std::exchange(other.fd_, -1);
        temporary_ = std::exchange(other.temporary_, {});
        target_ = std::move(other.target_);
    }
    return *this;
}

// An empty temporary_ means there is nothing to unlink, as after a successful rename. Both fields
// are reset, so a repeated call does nothing.
void StagedFile::discard() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    if (fd_ >= 0) ::close(fd_);
    temporary_.clear();
    fd_ = -1;
}

std::vector<Status> commit_staged_files(std::vector<StagedFile>& files) {
    std::vector<Status> results(files.size());
    const auto failed = [](const StagedFile& file) {
        return fail(fmt::format("Failed to write {}: {}", file.target_.string(), platform::error_text(errno)));
    };
    // One sync for the whole batch; when it reports a write error, each file's own sync names
    // the files it concerns.
    if (files.empty()) return results;
    // The sync covers the file system holding the first file, so the files of a batch need to
    // share one.
    const bool synced = ::syncfs(files.front().fd_) == 0;
    std::set<std::filesystem::path> folders;
    for (std::size_t i = 0; i < files.size(); ++i) {
        StagedFile& file = files[i];
        // If the shared sync failed and only the second of three files fails its own, results[1]
        // holds the error and the other two are still renamed.
        if (!synced && ::fdatasync(file.fd_) != 0) {
            results[i] = failed(file);
            continue;
        }
        run_before_rename_hook(file.temporary_);
        if (::rename(file.temporary_.c_str(), file.target_.c_str()) != 0) {
            results[i] = failed(file);
            continue;
        }
        // Marks the file as in place, so its destructor only closes the descriptor.
        file.temporary_.clear();
        // The set holds each folder once, so 100 files in two folders cost two folder syncs.
        folders.insert(file.target_.parent_path());
    }
    for (const auto& folder : folders) sync_folder(folder);
    // Closes the descriptors and unlinks the temporaries of files that failed above.
    files.clear();
    return results;
}

#ifdef SESSALINK_TEST_HOOKS
namespace testing {
void set_before_rename_hook(std::function<void(const std::filesystem::path& temporary)> hook) {
    std::lock_guard lock(hook_mutex);
    before_rename_hook = std::move(hook);
}
}  // namespace testing
#endif

}  // namespace sessalink::platform
