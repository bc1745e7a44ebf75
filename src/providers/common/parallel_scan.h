#pragma once

// A historical scan's files converted on every core, their copies made durable in batches, and
// their results, log lines and skipped files reported on the scan's thread in the files' order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/every_core.h"
#include "logs/held_app_log.h"
#include "platform/atomic_file.h"
#include "providers/common/skipped_files.h"
#include "records/session_info.h"

namespace sessalink {

// A line held until its turn comes.
struct HeldLine {
    std::string level;  // empty: standard error
    std::string message;
};

// What the listing found: each file's size (the order of the scan's results) and the lines it
// logs between the files, which keep their places among the files' lines.
class ScanListing {
public:
    // Gives the file's index.
    std::size_t add_file(std::uint64_t size);
    // Held until the files before it are reported.
    void log(std::string_view level, std::string message);

    std::span<const std::uint64_t> sizes() const { return sizes_; }

private:
    friend class ParallelScan;

    std::vector<std::uint64_t> sizes_;
    std::vector<std::pair<std::size_t, HeldLine>> lines_;  // the number of files before each
};

// What a worker finds in one file, held until the file's turn comes.
class ScannedFile {
public:
    void log(std::string_view level, std::string message);
    // A line for standard error, printed in its turn like the log lines.
    void print_error(std::string line);
    void found(SessionInfo session);
    // The file is left out with this error: logged after its other lines and counted as skipped.
    void failed(std::string error);
    // The file's copy, put in place with its batch once the file found its session (a file that
    // fails leaves none). A copy that cannot be put in place fails the file with the error
    // `failure` makes of the commit's.
    using CopyFailure = std::function<std::string(std::string_view error)>;
    void keep_copy(platform::StagedFile copy, CopyFailure failure);
    // Told, once the batch is committed, whether the kept copy was put in place.
    void after_commit(std::function<void(bool placed)> placed);

private:
    friend class ParallelScan;

    std::vector<HeldLine> lines_;
    std::optional<SessionInfo> session_;
    std::optional<std::string> failure_;
    std::optional<platform::StagedFile> copy_;
    CopyFailure copy_failure_;
    std::function<void(bool placed)> after_commit_;
    bool copy_unwritten_ = false;    // a failure of the file is then one of saving its session
    HeldAppLogRecords app_records_;  // written before its lines
};

// How a provider reports a file left out.
struct ScanFailureTexts {
    std::string_view provider;  // the log the lines go to
    // The warning for file `index` left out with `error`.
    std::function<std::string(std::size_t index, std::string_view error)> warning;
};

// Collects the files' results from every worker. Copies go into one batch that is made durable
// and put in place together once it is full (and at the end): one sync for many files instead of
// one each. The worker that fills the batch commits it while the others go on converting.
//
// Two files can hold one session (lines that name another file's session, two rollouts of one
// id): then the session and its copy both come from the file whose session ends later (the
// earlier listed of two that end together), whose copy is put in place after every other batch.
class ParallelScan {
public:
    ParallelScan(const ScanListing& listing, const ScanFailureTexts& texts);
    ParallelScan(const ParallelScan&) = delete;
    ParallelScan& operator=(const ParallelScan&) = delete;

    // Scans file `index` with `worker`, holding what it logs; callable from any thread, once per index.
    template <typename Worker>
    void scan(std::size_t index, Worker& worker) {
        ScannedFile file;
        const std::size_t unwritten = unwritten_copies();
        {
            const HoldAppLogRecords hold(file.app_records_);
            worker(index, file);
        }
        file.copy_unwritten_ = unwritten_copies() != unwritten;
        record(index, std::move(file));
    }

    // Commits the copies kept so far.
    void commit_kept();

    // Commits the last batch, writes the lines in order and gives the sessions found.
    std::vector<SessionInfo> finish();

private:
    struct Batch {
        std::vector<std::size_t> indices;
        std::vector<platform::StagedFile> copies;
    };

    void record(std::size_t index, ScannedFile file);
    // Under the lock: whether file `index`, which found `session`, keeps it over a file that
    // found the same copy before; the other's copy leaves the batches it waits in.
    bool claim_copy_path(std::size_t index, const SessionInfo& session);
    static void remove_copy(Batch& batch, std::size_t index);
    void commit(Batch& batch);
    void write(const HeldLine& line) const;

    const ScanListing& listing_;
    const ScanFailureTexts& texts_;
    std::vector<ScannedFile> files_;
    std::mutex mutex_;
    Batch batch_;
    // The files that hold one session with another are committed last, so that the kept copy
    // is put in place after a copy of the other that already went with its batch.
    Batch shared_sessions_;
    struct Claim {
        std::size_t index;
        std::optional<SessionInfo::Instant> end;
    };
    std::unordered_map<std::string, Claim> claims_;  // by copy path
    std::vector<bool> superseded_;                   // a file whose session another file gives
};

// The indices of `sizes`, largest first, so that one long file does not begin last and hold up
// the end of the scan.
std::vector<std::size_t> largest_first(std::span<const std::uint64_t> sizes);

// Scans the listed files on every core. `make_worker()` runs once per thread and gives a callable
// `(std::size_t index, ScannedFile& out)`, which may keep reused buffers. Files not begun when
// the application stops give nothing.
template <typename MakeWorker>
std::vector<SessionInfo> scan_on_every_core(const ScanListing& listing, const ScanFailureTexts& texts,
                                            MakeWorker make_worker) {
    ParallelScan scan(listing, texts);
    const std::vector<std::size_t> order = largest_first(listing.sizes());
    for_each_index_on_every_core(order.size(), [&] {
        return [&, worker = make_worker()](std::size_t n) mutable { scan.scan(order[n], worker); };
    });
    return scan.finish();
}

}  // namespace sessalink
