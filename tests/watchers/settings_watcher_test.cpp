#include "watchers/settings_watcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "database/database_fixture.h"
#include "platform/atomic_file.h"
#include "support/temp_home.h"
#include "support/text_files.h"
#include "support/wait_for.h"

namespace sessalink {
namespace {

using namespace std::chrono_literals;
using Clock = ChangeDebouncer::Clock;

// Changes at the given offsets (ms from the start); which of them are announced at once.
struct DebounceCase {
    const char* name;
    std::vector<std::chrono::nanoseconds> changes;
    std::vector<bool> announced;
};

// Keeps test listings readable: the case's name instead of its bytes.
void PrintTo(const DebounceCase& c, std::ostream* out) { *out << c.name; }

class DebounceRule : public ::testing::TestWithParam<DebounceCase> {};

TEST_P(DebounceRule, AnnouncesTheLeadingChangeOfEachBurst) {
    const auto& c = GetParam();
    ChangeDebouncer debouncer(500ms);
    const Clock::time_point start{};
    std::vector<bool> announced;
    for (auto offset : c.changes) announced.push_back(debouncer.on_change(start + offset));
    EXPECT_EQ(announced, c.announced);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DebounceRule,
    ::testing::Values(DebounceCase{"burst", {0ms, 2ms, 4ms}, {true, false, false}},
                      // Every dropped change restarts the period.
                      DebounceCase{"every300ms", {0ms, 300ms, 600ms, 900ms, 1500ms}, {true, false, false, false, true}},
                      DebounceCase{"exactly500ms", {0ms, 500ms}, {true, true}},
                      DebounceCase{"justUnder500ms", {0ns, 499'999'999ns}, {true, false}}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST(DebounceRule, OwesOneTrailingAnnouncementAfterTheLastDroppedChange) {
    ChangeDebouncer debouncer(500ms);
    const Clock::time_point start{};
    EXPECT_TRUE(debouncer.on_change(start));
    EXPECT_FALSE(debouncer.trailing_due());  // nothing dropped yet

    EXPECT_FALSE(debouncer.on_change(start + 100ms));
    EXPECT_FALSE(debouncer.on_change(start + 200ms));
    EXPECT_EQ(debouncer.trailing_due(), start + 700ms);
    EXPECT_FALSE(debouncer.take_trailing(start + 699ms));
    EXPECT_TRUE(debouncer.take_trailing(start + 700ms));
    EXPECT_FALSE(debouncer.take_trailing(start + 800ms));  // told once
    EXPECT_FALSE(debouncer.trailing_due());
    // A change right after the trailing announcement waits a whole period for its own.
    EXPECT_FALSE(debouncer.on_change(start + 710ms));
    EXPECT_EQ(debouncer.trailing_due(), start + 1210ms);
}

// Changes at the given offsets, with the trailing announcements taken when due as the watch thread
// does; the times of all announcements.
struct BurstCase {
    const char* name;
    std::vector<std::chrono::milliseconds> changes;
    std::vector<std::chrono::milliseconds> announcements;
};

void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.name; }

class BurstAnnouncements : public ::testing::TestWithParam<BurstCase> {};

TEST_P(BurstAnnouncements, KeepsTheLeadingAndOneTrailingAnnouncementNeverTwoWithinThePeriod) {
    const auto& c = GetParam();
    ChangeDebouncer debouncer(500ms);
    const Clock::time_point start{};
    std::vector<std::chrono::milliseconds> announced;
    const auto take_due_before = [&](Clock::time_point limit) {
        const auto due = debouncer.trailing_due();
        if (due && *due <= limit && debouncer.take_trailing(*due))
            announced.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*due - start));
    };
    for (auto offset : c.changes) {
        take_due_before(start + offset);
        if (debouncer.on_change(start + offset)) announced.push_back(offset);
    }
    take_due_before(Clock::time_point::max());
    EXPECT_EQ(announced, c.announcements);
}

INSTANTIATE_TEST_SUITE_P(Cases, BurstAnnouncements,
                         // A save writes a temporary file and renames it over config.json: two notifications.
                         ::testing::Values(BurstCase{"oneSave", {0ms, 4ms}, {0ms, 504ms}},
                                           BurstCase{"twoSaves520msApart", {0ms, 4ms, 520ms, 524ms}, {0ms, 504ms, 1024ms}},
                                           BurstCase{"oneChange", {0ms}, {0ms}},
                                           BurstCase{"twoChangesASecondApart", {0ms, 1000ms}, {0ms, 1000ms}}),
                         [](const auto& instance) { return std::string(instance.param.name); });

class ConfigWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(home_.data_dir()); }

    ConfigWatcherHandle start(std::chrono::milliseconds quiet_period = 200ms) {
        auto handle = start_config_watcher(window_, {.quiet_period = quiet_period,
                                                     .error_pause = 10ms,
                                                     .on_notification = [this](const platform::FsEvent& event) {
                                                         std::lock_guard lock(read_mutex_);
                                                         read_.insert(event.paths.begin(), event.paths.end());
                                                     }});
        EXPECT_TRUE(handle) << handle.error();
        return std::move(*handle);
    }
    std::size_t announcements() { return window_->events().size(); }
    bool announced(std::size_t count) {
        return testing::wait_for([&] { return announcements() >= count; });
    }
    // Writes a file that the watcher ignores and waits until it has read its notification: by
    // then every change made before has been handled.
    void pass_fence() {
        const auto fence = home_.data_dir() / fmt::format("fence-{}", ++fences_);
        write_text_file(fence, "");
        ASSERT_TRUE(testing::wait_for([&] {
            std::lock_guard lock(read_mutex_);
            return read_.contains(fence);
        })) << fence;
    }
    std::filesystem::path config() const { return home_.data_dir() / "config.json"; }

    TempHome home_;
    std::shared_ptr<testing::RecordingAppHandle> window_ = std::make_shared<testing::RecordingAppHandle>();
    std::mutex read_mutex_;
    std::set<std::filesystem::path> read_;
    int fences_ = 0;
};

TEST_F(ConfigWatcherTest, ABurstOfWritesGivesTheLeadingAndOneTrailingAnnouncement) {
    write_text_file(config(), "{}");
    // A period far longer than the writes take, even on a loaded machine.
    auto handle = start(2s);
    write_text_file(config(), "{\"a\":1}");
    ASSERT_TRUE(announced(1));
    // Written after the leading announcement, so their events cannot merge into its event.
    for (const char* text : {"{\"a\":2}", "{\"a\":3}"}) write_text_file(config(), text);

    ASSERT_TRUE(announced(2));
    pass_fence();
    const auto events = window_->events();
    EXPECT_EQ(events.size(), 2u);
    for (const auto& event : events)
        EXPECT_EQ(event, (std::pair<std::string, nlohmann::json>{"config-changed", nullptr}));
}

TEST_F(ConfigWatcherTest, SeesCreationReplacementByRenameAndRemoval) {
    auto handle = start(0ms);         // every change is announced at once
    write_text_file(config(), "{}");  // no config.json before
    ASSERT_TRUE(announced(1));
    pass_fence();
    const auto after_create = announcements();

    // A save replaces the file by a rename.
    ASSERT_TRUE(platform::write_file_atomically(config(), "{\"b\":1}", {.mode = 0600}));
    ASSERT_TRUE(announced(after_create + 1));
    pass_fence();
    const auto after_replace = announcements();

    std::filesystem::remove(config());
    EXPECT_TRUE(announced(after_replace + 1));
}

TEST_F(ConfigWatcherTest, OtherFilesOfTheDataFolderAreIgnored) {
    auto handle = start();
    write_text_file(home_.data_dir() / "providers" / "codex.json", "{}");
    write_text_file(home_.data_dir() / "logs" / "app.log", "line");
    write_text_file(home_.data_dir() / "config.json.tmp", "{}");
    pass_fence();
    EXPECT_EQ(announcements(), 0u);
}

TEST(ConfigWatcher, FailsWithoutAWatchableDataFolder) {
    TempHome home;  // no ~/.sessalink
    auto handle = start_config_watcher(std::make_shared<testing::RecordingAppHandle>());
    ASSERT_FALSE(handle);
    EXPECT_NE(handle.error().find(".sessalink"), std::string::npos) << handle.error();
}

}  // namespace
}  // namespace sessalink
