/*
 * Counts the files a scan leaves out and words them as one line. The note functions find the tally
 * through a thread-local pointer set by its constructor, so code deep in a scan needs no tally
 * passed to it. The count of unwritten copies is separate: it runs with or without a tally and is
 * never reset, so a caller has to compare it before and after.
 */
#include "providers/common/skipped_files.h"

#include <algorithm>
#include <array>
#include <functional>

#include <fmt/format.h>

namespace sessalink {
namespace {

struct Reason {
    std::string_view error_part;  // in the error text; empty matches every error
    std::string_view one;
    std::string_view many;
};

// The first match wins. The entry with the empty part must stay last: it matches every error,
// which is why reason_of can dereference its search result unchecked.
constexpr std::array<Reason, 3> reasons{{
    {"Cannot determine project name from CWD", "its project folder no longer exists",
     "their project folder no longer exists"},
    {"No CWD available", "it records no working folder", "they record no working folder"},
    {"", "it could not be read or converted", "they could not be read or converted"},
}};

const Reason& reason_of(std::string_view error) {
    return *std::ranges::find_if(reasons,
                                 [&](const Reason& r) { return error.find(r.error_part) != std::string_view::npos; });
}

std::string_view worded(const SkippedFiles& group) { return group.count == 1 ? group.reason_for_one : group.reason; }

thread_local SkippedFileTally* active_tally = nullptr;
thread_local std::size_t copies_not_written = 0;

}  // namespace

SkippedFileTally::SkippedFileTally() {
    if (active_tally) return;
    active_tally = this;
    counting_ = true;
}

SkippedFileTally::~SkippedFileTally() {
    // A nested tally never took the pointer, so its end must not clear the outer one's.
    if (counting_) active_tally = nullptr;
}

// Only views of the texts are stored, so both must outlive the tally; note_skipped_file passes
// string literals.
void SkippedFileTally::add(std::string_view reason, std::string_view reason_for_one) {
    auto group = std::ranges::find(groups_, reason, &SkippedFiles::reason);
    if (group == groups_.end()) groups_.push_back({reason, reason_for_one, 1});
    else ++group->count;
}

void SkippedFileTally::add_unsaved(std::string_view error) {
    if (unsaved_++ == 0) first_unsaved_error_ = error;
}

void note_unsaved_session(std::string_view error) {
    if (active_tally) active_tally->add_unsaved(error);
}

void note_unwritten_copy() { ++copies_not_written; }

std::size_t unwritten_copies() { return copies_not_written; }

void note_skipped_file(std::string_view error) {
    if (!active_tally) return;
    const Reason& reason = reason_of(error);
    active_tally->add(reason.many, reason.one);
}

std::string skipped_files_line(std::vector<SkippedFiles> groups) {
    std::ranges::stable_sort(groups, std::greater{}, &SkippedFiles::count);
    std::size_t total = 0;
    for (const SkippedFiles& group : groups) total += group.count;
    if (total == 0) return {};
    std::string why;
    // A single group needs no count of its own; groups of 5 and 2 give "7 files skipped: 5 because
    // ..., 2 because ...".
    if (groups.size() == 1) {
        why = worded(groups.front());
    } else {
        for (const SkippedFiles& group : groups) {
            if (!why.empty()) why += ", ";
            why += fmt::format("{} because {}", group.count, worded(group));
        }
    }
    return fmt::format("{} file{} skipped: {}. See the provider's log.", total, total == 1 ? "" : "s", why);
}

}  // namespace sessalink
