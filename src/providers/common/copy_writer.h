#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "canonical/canonical_entry.h"
#include "platform/atomic_file.h"
#include "platform/json_writer.h"
#include "platform/result.h"
#include "providers/common/growing_copy.h"

namespace sessalink {

// A canonical copy while it is written: a temporary file in the provider's cache folder, renamed
// to its place once the project folder is known; removed unless committed or staged. Lines pass
// through a buffer flushed every 128 KB, and a line's long strings piece by piece, so a copy costs
// about that much memory whatever its length (a long line of short values its own length, until
// the writer goes).
class CopyWriter : private platform::JsonOutlet {
public:
    // `buffer` is reused from copy to copy (one per thread). With `twin`, every byte goes to a
    // second hidden file as well: a spare for a copy that is to grow (see take_twin); a failure of
    // it drops the spare alone.
    explicit CopyWriter(std::string& buffer, bool twin = false);
    ~CopyWriter();
    CopyWriter(const CopyWriter&) = delete;
    CopyWriter& operator=(const CopyWriter&) = delete;

    Status open(std::string_view provider);

    // Serialises one line after the ones before it (line feeds between, none after the last).
    Status append(const CanonicalEntry& line);

    // Serialises without flushing; a failed line leaves the copy as it was.
    Status add(const CanonicalEntry& line);
    // The same for a line that `write(platform::JsonWriter&)` serialises straight into the copy.
    template <typename Write>
    Status add_written(Write&& write) {
        const std::uint64_t start = written_ + buffer_.size();
        if (!first_) buffer_.push_back('\n');
        platform::JsonWriter writer(buffer_, *this);
        write(writer);
        if (auto written = writer.status(); !written) {
            if (auto cut = cut_back(start); !cut) return cut;
            return written;
        }
        first_ = false;
        return {};
    }
    Status flush_when_full();

    // Leaves the file written in full, still open and locked, for a batch commit.
    Result<platform::StagedFile> stage(const std::filesystem::path& target);

    // Makes the file durable and puts it at `target` on its own.
    Status commit(const std::filesystem::path& target);

    // The second file, made durable, once the copy is committed; to be dropped by its taker.
    // Nothing when there is none.
    std::optional<CopyFile> take_twin();

    // Bytes written so far.
    std::uint64_t size() const { return written_; }
    // Bytes written and still buffered: where the next line begins.
    std::uint64_t position() const { return written_ + buffer_.size(); }
    // The file's device and inode numbers, once open.
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }

private:
    // A long string's pieces: flushed as the buffer fills.
    Status take(std::string& buffer) override;
    // Drops what came after the copy's first `size` bytes: a line that failed, part of which may
    // have reached the file already.
    Status cut_back(std::uint64_t size);
    Status flush();
    void start_writeback();
    void open_twin();
    void drop_twin();

    std::string& buffer_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool first_ = true;
    std::uint64_t written_ = 0;
    std::uint64_t writeback_from_ = 0;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    bool wants_twin_;
    int twin_fd_ = -1;
    std::optional<CopyFile> twin_;
    // Why the file no longer holds the lines added, once a failed line could not be cut off it.
    std::string broken_;
};

}  // namespace sessalink
