/*
 * Checks that scan_on_every_core gives the same result whatever order the files are handled in.
 * Each test fills a ScanListing, passes a factory that returns the callback for one file, and lets
 * that callback report through ScannedFile by logging, keeping a staged copy, and finding or
 * failing. The returned sessions, the copies on disk and the log lines read back are then compared
 * with what the listing's order predicts.
 */
#include "providers/common/parallel_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "logs/log_entry.h"
#include "logs/logging.h"
#include "platform/atomic_file.h"
#include "providers/common/skipped_files.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Used both for the scan's texts and for reading the log back, so the lines compared are those the
// scan wrote.
constexpr std::string_view kSource = "codex";

// The source's log lines, oldest first.
std::vector<std::string> logged_lines() {
    std::vector<std::string> lines;
    // A failed read leaves the list empty, which shows up in the callers' comparisons.
    if (auto entries = read_provider_logs(kSource)) {
        for (const LogEntry& entry : *entries) lines.push_back(entry.level + " " + entry.message);
    }
    // The entries come newest first, so they are turned round to match the order in which they
    // were written.
    std::reverse(lines.begin(), lines.end());
    return lines;
}

SessionInfo session_named(std::string id) {
    SessionInfo session;
    session.session_id = std::move(id);
    return session;
}

// The index is the file's place in the listing, so a failure "bad 3" of file 3 is logged as "WARN
// file 3 left out: bad 3".
const ScanFailureTexts kTexts{kSource, [](std::size_t index, std::string_view error) {
                                  return fmt::format("file {} left out: {}", index, error);
                              }};

// Sizes that put the files in another order than the listing's, and many more files than cores.
TEST(ParallelScanTest, SessionsAndLinesKeepTheListingOrderWhateverOrderTheFilesAreScannedIn) {
    TempHome home;
    constexpr std::size_t kFiles = 40;
    ScanListing listing;
    std::vector<std::string> expected_lines;
    std::vector<std::string> expected_sessions;
    for (std::size_t i = 0; i < kFiles; ++i) {
        if (i % 10 == 0) {
            listing.log("WARN", fmt::format("listing note before {}", i));
            expected_lines.push_back(fmt::format("WARN listing note before {}", i));
        }
        // The sizes run 0, 62, 27, 89 and so on, all different for 40 files, so ordering by size
        // cannot match the listing by chance.
        listing.add_file((i * 7919) % 97);
        expected_lines.push_back(fmt::format("DEBUG file {} read", i));
        // Remainder 0 fails, 1 finds a session, and 2 does neither: file 2 leaves its DEBUG line
        // but no session and no skip.
        if (i % 3 == 0) expected_lines.push_back(fmt::format("WARN file {} left out: bad {}", i, i));
        else if (i % 3 == 1) expected_sessions.push_back(std::to_string(i));
    }
    listing.log("INFO", "listing note at the end");
    expected_lines.push_back("INFO listing note at the end");

    std::vector<SessionInfo> sessions;
    {
        // The tally has to exist before the scan starts, since it is read afterwards for the files
        // skipped meanwhile.
        const SkippedFileTally tally;
        sessions = scan_on_every_core(listing, kTexts, [] {
            return [](std::size_t index, ScannedFile& out) {
                out.log("DEBUG", fmt::format("file {} read", index));
                if (index % 3 == 0) out.failed(fmt::format("bad {}", index));
                else if (index % 3 == 1) out.found(session_named(std::to_string(index)));
            };
        });
        std::size_t skipped = 0;
        for (const SkippedFiles& group : tally.groups()) skipped += group.count;
        // Files 0, 3, up to 39 fail, which makes (40 + 2) / 3 = 14.
        EXPECT_EQ(skipped, (kFiles + 2) / 3);
    }

    std::vector<std::string> ids;
    for (const SessionInfo& session : sessions) ids.push_back(session.session_id);
    EXPECT_THAT(ids, ElementsAreArray(expected_sessions));
    EXPECT_THAT(logged_lines(), ElementsAreArray(expected_lines));
}

// A file that fails after its copy was made (its session file deleted meanwhile, say) leaves no
// copy without a row: an earlier copy stays as it was, and the copy's hook hears it was not placed.
TEST(ParallelScanTest, CopiesArePutInPlaceAndOneThatCannotBeFailsOnlyItsFile) {
    TempHome home;
    const fs::path folder = home.path() / "copies";
    fs::create_directories(folder);
    // File 4 fails with a copy already there and file 3 with none, so both "left as it was" and
    // "nothing created" are covered.
    write_text_file(folder / "4.jsonl", "earlier copy 4");
    ScanListing listing;
    for (int i = 0; i < 5; ++i) listing.add_file(0);
    // Stays -1 if the hook is never called, so that differs from 0, called with "not placed".
    // Atomic because the callback may run on another thread.
    std::atomic<int> placed_after_failure{-1};

    const auto sessions = scan_on_every_core(listing, kTexts, [&] {
        return [&](std::size_t index, ScannedFile& out) {
            const fs::path target = folder / fmt::format("{}.jsonl", index);
            // Staging comes before the folder is put in the way, so file 1 gets past this step and
            // fails only when its copy is put in place.
            auto staged = platform::stage_file(target, fmt::format("copy {}", index));
            ASSERT_TRUE(staged) << staged.error();
            // A folder in the target's place makes the rename fail.
            if (index == 1) write_text_file(target / "in-the-way", "");
            // The function words a failure to place the copy. Its text becomes the file's own
            // failure, which kTexts then wraps.
            out.keep_copy(std::move(*staged), [](std::string_view error) { return fmt::format("unwritten: {}", error); });
            if (index >= 3) {
                if (index == 3) out.after_commit([&](bool placed) { placed_after_failure = placed ? 1 : 0; });
                out.failed("Failed to parse last line: No such file or directory");
            } else {
                // File 1 gets here too, yet its session is missing from the result: a found
                // session counts only once its copy is in place.
                out.found(session_named(std::to_string(index)));
            }
        };
    });

    std::vector<std::string> ids;
    for (const SessionInfo& session : sessions) ids.push_back(session.session_id);
    EXPECT_THAT(ids, ElementsAre("0", "2"));
    EXPECT_EQ(read_text_file(folder / "0.jsonl"), "copy 0");
    EXPECT_EQ(read_text_file(folder / "2.jsonl"), "copy 2");
    EXPECT_FALSE(fs::exists(folder / "3.jsonl"));
    EXPECT_EQ(read_text_file(folder / "4.jsonl"), "earlier copy 4");
    EXPECT_EQ(placed_after_failure, 0);
    const std::vector<std::string> lines = logged_lines();
    // One line each for files 1, 3 and 4; the files that succeed log nothing.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("WARN file 1 left out: unwritten: Failed to write "));
    // Staged files must be gone whether they were renamed into place or dropped.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    }
}

// Pairs of files that hold one session, more of them than one batch takes, scanned in any order:
// each session is found once, and its copy is the one of the file found with it.
TEST(ParallelScanTest, ASessionInTwoFilesGivesItsRowAndCopyFromTheFileThatEndsLater) {
    TempHome home;
    const fs::path folder = home.path() / "copies";
    fs::create_directories(folder);
    constexpr std::size_t kPairs = 100;
    ScanListing listing;
    for (std::size_t i = 0; i < 2 * kPairs; ++i) listing.add_file((i * 7919) % 97);

    const auto sessions = scan_on_every_core(listing, kTexts, [&] {
        return [&](std::size_t index, ScannedFile& out) {
            // Files 7 and 107 both give session 7, and both stage a copy for the same target.
            const std::size_t pair = index % kPairs;
            SessionInfo session = session_named(std::to_string(pair));
            session.file_path = folder / fmt::format("{}.jsonl", pair);
            // The second of a pair ends later for even pairs; the odd pairs end together.
            const bool later = index >= kPairs && pair % 2 == 0;
            session.session_end_time = SessionInfo::Instant(std::chrono::seconds(later ? 2 : 1));
            const std::string text = fmt::format("copy of file {}", index);
            // The texts differ in length within a pair, 14 bytes for file 5 and 16 for file 105,
            // so a row taken from one file and a copy from the other would not agree on the size.
            session.file_size = text.size();
            auto staged = platform::stage_file(session.file_path, text);
            ASSERT_TRUE(staged) << staged.error();
            out.keep_copy(std::move(*staged), [](std::string_view error) { return std::string(error); });
            out.found(std::move(session));
        };
    });

    ASSERT_EQ(sessions.size(), kPairs);
    for (const SessionInfo& session : sessions) {
        const std::size_t pair = std::stoul(session.session_id);
        // Pair 4 keeps file 104, which ends at 2 s against 1 s. Pair 5 ends together, and the tie
        // goes to file 5, the earlier one in the listing.
        const std::size_t kept = pair % 2 == 0 ? pair + kPairs : pair;
        EXPECT_EQ(read_text_file(session.file_path), fmt::format("copy of file {}", kept)) << pair;
        EXPECT_EQ(session.file_size, fs::file_size(session.file_path)) << pair;
    }
    EXPECT_THAT(
        logged_lines(),
        ::testing::Contains("INFO ⚡ Session 0 is also in another file: its copy comes from the one that ends later"));
}

}  // namespace
}  // namespace sessalink
