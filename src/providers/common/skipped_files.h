#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sessalink {

// The files a scan left out for one reason.
struct SkippedFiles {
    std::string_view reason;          // "their project folder no longer exists"
    std::string_view reason_for_one;  // "its project folder no longer exists"
    std::size_t count = 0;

    bool operator==(const SkippedFiles&) const = default;
};

// While one lives, the files that scans on its thread leave out are counted by reason. Within one,
// only the first on a thread counts.
class SkippedFileTally {
public:
    SkippedFileTally();
    ~SkippedFileTally();
    SkippedFileTally(const SkippedFileTally&) = delete;
    SkippedFileTally& operator=(const SkippedFileTally&) = delete;

    // In the order the reasons first came up.
    const std::vector<SkippedFiles>& groups() const { return groups_; }
    // The files whose session was found but whose copy could not be written, and the first error.
    std::size_t unsaved() const { return unsaved_; }
    const std::string& first_unsaved_error() const { return first_unsaved_error_; }

    void add(std::string_view reason, std::string_view reason_for_one);
    void add_unsaved(std::string_view error);

private:
    std::vector<SkippedFiles> groups_;
    std::size_t unsaved_ = 0;
    std::string first_unsaved_error_;
    bool counting_ = false;
};

// Counts a file that a scan left out with this error (the text it logs) under the reason the
// user can act on. Does nothing without a tally on this thread.
void note_skipped_file(std::string_view error);

// Counts a file left out with this error because its copy could not be written: a session the scan
// found and did not save, not a skipped file. Does nothing without a tally on this thread.
void note_unsaved_session(std::string_view error);

// Marks that this thread failed to write a canonical copy (its folder or its file), so that a scan
// can tell a file it could not save from one it could not read.
void note_unwritten_copy();
// How many copies this thread failed to write so far.
std::size_t unwritten_copies();

// The one line a scan's completion adds, for example "297 files skipped: their project folder no
// longer exists. See the provider's log.", the largest group first; empty when nothing was skipped.
std::string skipped_files_line(std::vector<SkippedFiles> groups);

}  // namespace sessalink
