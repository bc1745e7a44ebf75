/*
 * Gathers what the workers find in their files into one report in listing order. A worker's
 * finished file goes to `record`, which stores it in the slot of its index, settles under the
 * mutex which file owns a copy path and queues the copy; the thread that fills the batch commits
 * it outside the lock. `finish` must run after the last `scan` has returned, because it reads the
 * slots and the shared batch without the lock. It commits what is left before it reports, since a
 * failed commit still turns a found session into a failure.
 */
#include "providers/common/parallel_scan.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "logs/logging.h"
#include "providers/common/skipped_files.h"

namespace sessalink {
namespace {

// Counts `batch_` alone: 130 copies with paths of their own make two full batches, and the last 2
// wait for `commit_kept`.
constexpr std::size_t kCopiesPerSync = 64;

}  // namespace

std::size_t ScanListing::add_file(std::uint64_t size) {
    sizes_.push_back(size);
    return sizes_.size() - 1;
}

// Tags the line with the number of files listed so far: one logged after two `add_file` calls
// carries 2 and comes out between files 1 and 2.
void ScanListing::log(std::string_view level, std::string message) {
    lines_.push_back({sizes_.size(), {std::string(level), std::move(message)}});
}

void ScannedFile::log(std::string_view level, std::string message) {
    lines_.push_back({std::string(level), std::move(message)});
}

void ScannedFile::print_error(std::string line) { lines_.push_back({std::string(), std::move(line)}); }

void ScannedFile::found(SessionInfo session) { session_ = std::move(session); }

// Dropping the session also drops a copy kept earlier, because `record` queues no copy for a file
// without one.
void ScannedFile::failed(std::string error) {
    session_.reset();
    failure_ = std::move(error);
}

// `failure` may run on another worker's thread or in `finish`, long after this file's worker moved
// on, so it must not refer to buffers the worker reuses.
void ScannedFile::keep_copy(platform::StagedFile copy, CopyFailure failure) {
    copy_.emplace(std::move(copy));
    copy_failure_ = std::move(failure);
}

void ScannedFile::after_commit(std::function<void(bool placed)> placed) { after_commit_ = std::move(placed); }

// The slots are sized here once, so workers can fill different ones without the lock; the listing
// must outlive the scan and gain no more files.
ParallelScan::ParallelScan(const ScanListing& listing, const ScanFailureTexts& texts)
    : listing_(listing), texts_(texts), files_(listing.sizes_.size()), superseded_(listing.sizes_.size(), false) {}

// Erases at the same position in both vectors, which must stay parallel. Finds nothing when the
// file kept no copy or its batch has already been taken for committing.
void ParallelScan::remove_copy(Batch& batch, std::size_t index) {
    for (std::size_t i = 0; i < batch.indices.size(); ++i) {
        if (batch.indices[i] != index) continue;
        batch.indices.erase(batch.indices.begin() + static_cast<std::ptrdiff_t>(i));
        batch.copies.erase(batch.copies.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

bool ParallelScan::claim_copy_path(std::size_t index, const SessionInfo& session) {
    const Claim mine{index, session.session_end_time};
    auto [claim, first] = claims_.try_emplace(session.file_path.string(), mine);
    if (first) return true;
    const Claim other = claim->second;
    // A missing end orders before any time, so a file with an end beats one without. With equal
    // ends, file 2 takes the path from file 5, whichever came first.
    const bool mine_wins = mine.end != other.end ? mine.end > other.end : mine.index < other.index;
    const std::size_t loser = mine_wins ? other.index : index;
    // Needs the lock even for different indices, since neighbouring `vector<bool>` elements share
    // storage.
    superseded_[loser] = true;
    if (!mine_wins) return false;
    claim->second = mine;
    remove_copy(batch_, other.index);
    remove_copy(shared_sessions_, other.index);
    return true;
}

void ParallelScan::record(std::size_t index, ScannedFile file) {
    std::optional<platform::StagedFile> copy = std::exchange(file.copy_, std::nullopt);
    const std::optional<SessionInfo> session = file.session_;
    // A file that gives no session leaves no copy: nothing would ever read a copy without its row.
    if (copy && !session) {
        copy.reset();
        if (file.after_commit_) std::exchange(file.after_commit_, {})(false);
    }
    // Must come before the copy is queued: from then on another worker may commit the batch and
    // look up this slot.
    files_[index] = std::move(file);
    Batch full;
    {
        std::lock_guard lock(mutex_);
        // An unchanged count after the claim means the path was already known. The first file of a
        // path takes the count from 0 to 1 and uses `batch_`; a second that wins leaves it at 1
        // and uses `shared_sessions_`.
        const std::size_t claims = claims_.size();
        const bool claims_path = session && !session->file_path.empty();
        if (claims_path && !claim_copy_path(index, *session)) return;
        if (!copy) return;
        // A session another file also gave: its copy goes after every batch.
        Batch& batch = claims_path && claims_.size() == claims ? shared_sessions_ : batch_;
        batch.indices.push_back(index);
        batch.copies.push_back(std::move(*copy));
        if (&batch != &batch_ || batch_.copies.size() < kCopiesPerSync) return;
        std::swap(full, batch_);
    }
    commit(full);
}

// A copy that cannot be put in place fails its file, as a failed write of it would.
void ParallelScan::commit(Batch& batch) {
    const std::vector<Status> results = platform::commit_staged_files(batch.copies);
    for (std::size_t i = 0; i < results.size(); ++i) {
        ScannedFile& file = files_[batch.indices[i]];
        if (!results[i]) {
            file.failed(file.copy_failure_(results[i].error()));
            file.copy_unwritten_ = true;
        }
        // Taken out of the file before the call, so it runs once and what it captured is released.
        if (file.after_commit_) std::exchange(file.after_commit_, {})(results[i].has_value());
    }
    batch.indices.clear();
}

void ParallelScan::commit_kept() {
    Batch kept;
    {
        std::lock_guard lock(mutex_);
        std::swap(kept, batch_);
    }
    commit(kept);
}

void ParallelScan::write(const HeldLine& line) const {
    if (line.level.empty()) std::fputs(line.message.c_str(), stderr);
    else write_provider_log_or_print(texts_.provider, line.level, line.message);
}

std::vector<SessionInfo> ParallelScan::finish() {
    commit_kept();
    commit(shared_sessions_);
    std::vector<SessionInfo> sessions;
    auto listing_line = listing_.lines_.begin();
    const auto write_listing_lines_before = [&](std::size_t index) {
        // A line tagged 2 is due once index 2 is reached; lines logged after the last file carry
        // the file count and are written by the call after the loop.
        for (; listing_line != listing_.lines_.end() && listing_line->first <= index; ++listing_line) {
            write(listing_line->second);
        }
    };
    for (std::size_t index = 0; index < files_.size(); ++index) {
        write_listing_lines_before(index);
        ScannedFile& file = files_[index];
        file.app_records_.write();
        for (const HeldLine& line : file.lines_) write(line);
        // Tested before `superseded_`, because a file that lost its path may also have failed its
        // commit and then has no session to name.
        if (file.failure_) {
            write_provider_log_or_print(texts_.provider, "WARN", texts_.warning(index, *file.failure_));
            if (file.copy_unwritten_) note_unsaved_session(*file.failure_);
            else note_skipped_file(*file.failure_);
        } else if (superseded_[index]) {
            write_provider_log_or_print(
                texts_.provider, "INFO",
                fmt::format("⚡ Session {} is also in another file: its copy comes from the one that ends later",
                            file.session_->session_id));
        } else if (file.session_) {
            sessions.push_back(std::move(*file.session_));
        }
    }
    write_listing_lines_before(files_.size());
    files_.clear();
    return sessions;
}

// Stable, so equal sizes keep their listing order: sizes 5, 9, 5 give 1, 0, 2.
std::vector<std::size_t> largest_first(std::span<const std::uint64_t> sizes) {
    std::vector<std::size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    return order;
}

}  // namespace sessalink
