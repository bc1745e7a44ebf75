#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/result.h"

namespace sessalink::platform {

struct AtomicWriteOptions {
    // Mode of the new file (e.g. 0600); unset keeps the usual 0666 less the umask.
    std::optional<mode_t> mode;
};

// Replaces `target` with `contents` so that a reader (or a crash) sees either the old file or
// the new one whole: the bytes go to a temporary file in the same folder, are flushed to disk and
// renamed over the target. The temporary is removed when any step fails.
Status write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                             const AtomicWriteOptions& options = {});

// A replacement whose bytes are all written to its temporary (locked, still open) but which is
// neither durable nor in place yet. Dropping it removes the temporary and leaves the target.
class StagedFile {
public:
    StagedFile(int fd, std::filesystem::path temporary, std::filesystem::path target);
    ~StagedFile();
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const std::filesystem::path& target() const { return target_; }

private:
    friend std::vector<Status> commit_staged_files(std::vector<StagedFile>& files);
    void discard();

    int fd_ = -1;
    std::filesystem::path temporary_;
    std::filesystem::path target_;
};

// Writes `contents` to a temporary beside `target` and leaves it staged, to be put in place with a
// batch; the disk starts writing it at once.
Result<StagedFile> stage_file(const std::filesystem::path& target, std::string_view contents);

// Puts a batch of staged files in place with one sync for all of them instead of one per file:
// the file system is synced once, then each temporary is renamed over its target, then each
// target folder is synced once. A crash at any point leaves every target old or new, never torn.
// Gives one status per file, in order ("Failed to write {target}: {reason}"); the batch is empty
// afterwards.
std::vector<Status> commit_staged_files(std::vector<StagedFile>& files);

#ifdef SESSALINK_TEST_HOOKS
namespace testing {
// Called after the temporary file is written and synced, before the rename. Tests use it to stop
// a save at the worst moment; it is process-wide and compiled only into test builds.
void set_before_rename_hook(std::function<void(const std::filesystem::path& temporary)> hook);
}  // namespace testing
#endif

}  // namespace sessalink::platform
