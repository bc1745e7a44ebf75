/*
 * Fills a folder with files that differ in name, age and lock, runs remove_abandoned_temporaries
 * against a start time, and checks what is left. Each file that stays breaks one of the conditions
 * for removal or more.
 */
#include "platform/temporary_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AbandonedTemporaries, OnlyOldOnesThatNoWriterHoldsAreRemoved) {
    sessalink::TempDir dir;
    const auto started = std::chrono::system_clock::now();
    const auto before_start = fs::file_time_type::clock::now() - 1h;
    for (const char* name : {".killed.tmp", ".held.tmp", ".new.tmp", "kept.tmp", ".config.json.ab12cd34.tmp", "s.jsonl"})
        sessalink::write_text_file(dir.path() / name, "x");
    for (const char* name : {".killed.tmp", ".held.tmp", "kept.tmp", ".config.json.ab12cd34.tmp", "s.jsonl"})
        fs::last_write_time(dir.path() / name, before_start);
    // An hour ahead, so that it counts as written after the start.
    fs::last_write_time(dir.path() / ".new.tmp", fs::file_time_type::clock::now() + 1h);
    fs::create_directory(dir.path() / ".folder.tmp");

    // A running writer, here or in another instance, holds its temporary locked.
    const int held = ::open((dir.path() / ".held.tmp").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The descriptor stays open until the removal has run, which keeps the lock in force during
    // it.
    lock_temporary(held);

    // The two are .killed.tmp and .config.json.ab12cd34.tmp. The file kept.tmp is just as old and
    // unlocked, but its name has no leading dot.
    EXPECT_EQ(remove_abandoned_temporaries(dir.path(), started), 2u);
    ::close(held);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, ::testing::UnorderedElementsAre(".held.tmp", ".new.tmp", "kept.tmp", "s.jsonl", ".folder.tmp"));
    // A missing folder counts as nothing to remove, not as a failure.
    EXPECT_EQ(remove_abandoned_temporaries(dir.path() / "missing", started), 0u);
}

}  // namespace
}  // namespace sessalink::platform
