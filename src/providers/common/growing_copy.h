#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace sessalink {

// One file of a copy: a second, hidden name of it (empty when it has none), its numbers and length.
struct CopyFile {
    std::filesystem::path hidden;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
};

// A canonical copy that grows by the lines appended to its session without being written whole
// again, and is still only ever replaced by rename, so that a reader (or a crash) sees the old
// copy or the new one, whole.
//
// Two files take turns: the one in place, and a spare that lags it. Growing appends to the spare
// what it lacks and the new lines, makes it durable and renames it into place; the file that was
// in place becomes the spare. A spare is reused only when nobody has it open (a reader that
// opened it while it was in place reads it unchanged to its end); otherwise a fresh one is
// copied. Both files carry hidden temporary names beside the copy, which the start-up sweep
// removes after a crash; the object removes them when it goes.
class GrowingCopy {
public:
    // Takes over the copy just put in place at `target` (the file `placed`), and a spare with the
    // same bytes when there is one (else the first growth copies them).
    static Result<GrowingCopy> adopt(const std::filesystem::path& target, const CopyFile& placed,
                                     std::optional<CopyFile> spare = std::nullopt);

    // A durable spare holding `bytes`, hidden beside `target`.
    static Result<CopyFile> write_spare(const std::filesystem::path& target, std::string_view bytes);

    GrowingCopy(GrowingCopy&& other) noexcept;
    GrowingCopy& operator=(GrowingCopy&& other) noexcept;
    GrowingCopy(const GrowingCopy&) = delete;
    GrowingCopy& operator=(const GrowingCopy&) = delete;
    ~GrowingCopy();

    // Puts the copy followed by `bytes` in place. Fails, leaving the copy as it was, when the
    // file in place is not the one this object put there.
    Status append(std::string_view bytes);
    // The same with the copy's first `keep` bytes instead of all of it.
    Status replace_after(std::uint64_t keep, std::string_view bytes);

    const std::filesystem::path& target() const { return target_; }
    std::uint64_t size() const { return current_.size; }

private:
    GrowingCopy(std::filesystem::path target, CopyFile current, std::optional<CopyFile> spare);
    Status name_current();
    Result<int> open_spare();
    void release();

    std::filesystem::path target_;
    CopyFile current_;
    std::optional<CopyFile> spare_;
    std::uint64_t spare_agrees_ = 0;  // how many of the spare's first bytes are the copy's
};

}  // namespace sessalink
