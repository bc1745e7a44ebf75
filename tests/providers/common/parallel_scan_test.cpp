#include "providers/common/parallel_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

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

constexpr std::string_view kSource = "codex";

// The source's log lines, oldest first.
std::vector<std::string> logged_lines() {
    std::vector<std::string> lines;
    if (auto entries = read_provider_logs(kSource)) {
        for (const LogEntry& entry : *entries) lines.push_back(entry.level + " " + entry.message);
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

SessionInfo session_named(std::string id) {
    SessionInfo session;
    session.session_id = std::move(id);
    return session;
}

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
        listing.add_file((i * 7919) % 97);
        expected_lines.push_back(fmt::format("DEBUG file {} read", i));
        if (i % 3 == 0) expected_lines.push_back(fmt::format("WARN file {} left out: bad {}", i, i));
        else if (i % 3 == 1) expected_sessions.push_back(std::to_string(i));
    }
    listing.log("INFO", "listing note at the end");
    expected_lines.push_back("INFO listing note at the end");

    std::vector<SessionInfo> sessions;
    {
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
        EXPECT_EQ(skipped, (kFiles + 2) / 3);
    }

    std::vector<std::string> ids;
    for (const SessionInfo& session : sessions) ids.push_back(session.session_id);
    EXPECT_THAT(ids, ElementsAreArray(expected_sessions));
    EXPECT_THAT(logged_lines(), ElementsAreArray(expected_lines));
}

TEST(ParallelScanTest, CopiesArePutInPlaceAndOneThatCannotBeFailsOnlyItsFile) {
    TempHome home;
    const fs::path folder = home.path() / "copies";
    fs::create_directories(folder);
    ScanListing listing;
    for (int i = 0; i < 3; ++i) listing.add_file(0);

    const auto sessions = scan_on_every_core(listing, kTexts, [&] {
        return [&](std::size_t index, ScannedFile& out) {
            const fs::path target = folder / fmt::format("{}.jsonl", index);
            auto staged = platform::stage_file(target, fmt::format("copy {}", index));
            ASSERT_TRUE(staged) << staged.error();
            // A folder in the target's place makes the rename fail.
            if (index == 1) write_text_file(target / "in-the-way", "");
            out.keep_copy(std::move(*staged), [](std::string_view error) { return fmt::format("unwritten: {}", error); });
            out.found(session_named(std::to_string(index)));
        };
    });

    std::vector<std::string> ids;
    for (const SessionInfo& session : sessions) ids.push_back(session.session_id);
    EXPECT_THAT(ids, ElementsAre("0", "2"));
    EXPECT_EQ(read_text_file(folder / "0.jsonl"), "copy 0");
    EXPECT_EQ(read_text_file(folder / "2.jsonl"), "copy 2");
    const std::vector<std::string> lines = logged_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("WARN file 1 left out: unwritten: Failed to write "));
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    }
}

}  // namespace
}  // namespace sessalink
