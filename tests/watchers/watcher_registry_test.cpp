/*
 * Checks who stops and releases a watcher when its handle is dropped, replaced, removed or left in
 * the registry. The fake handles write these steps to a shared journal, and the tests compare its
 * order.
 */
#include "watchers/watcher_registry.h"

#include <gtest/gtest.h>

#include "support/fake_watcher.h"

namespace sessalink {
namespace {

using testing::fake_watcher_handle;
using Journal = std::vector<std::string>;

TEST(WatcherHandle, ReleasingStopsTheWatcherThenReleasesIt) {
    // Shared with the handle, so it can still be read after the handle is gone.
    auto journal = std::make_shared<Journal>();
    { auto handle = fake_watcher_handle(journal, "a"); }
    EXPECT_EQ(*journal, (Journal{"a stopped", "a released"}));
}

TEST(WatcherRegistry, ReplacingAnEntryStopsTheOldWatcherAndKeepsTheNew) {
    auto journal = std::make_shared<Journal>();
    WatcherRegistry registry;
    {
        auto entries = registry.lock();
        entries.insert("codex", fake_watcher_handle(journal, "old"));
        entries.insert("codex", fake_watcher_handle(journal, "new"));
        // The old watcher is already gone here, while the registry is still locked.
        EXPECT_EQ(*journal, (Journal{"old stopped", "old released"}));
        EXPECT_EQ(entries.size(), 1u);
        EXPECT_NE(entries.find("codex"), nullptr);
    }
}

TEST(WatcherRegistry, RemovedHandleGoesToTheCallerAndTheRestStopWithTheRegistry) {
    auto journal = std::make_shared<Journal>();
    {
        WatcherRegistry registry;
        // Declared after the registry and so destroyed before it, which releases the lock first.
        auto entries = registry.lock();
        entries.insert("codex", fake_watcher_handle(journal, "codex"));
        entries.insert("cursor", fake_watcher_handle(journal, "cursor"));
        EXPECT_FALSE(entries.remove("gemini-code"));
        auto removed = entries.remove("codex");
        ASSERT_TRUE(removed);
        // Removing only hands the handle over; it does not stop the watcher.
        EXPECT_TRUE(journal->empty());
        removed->stop();
        removed.reset();
        EXPECT_EQ(entries.find("codex"), nullptr);
        // Stopped twice: once by the call above and once more by the release, so a stop function
        // must bear being called again.
        EXPECT_EQ(*journal, (Journal{"codex stopped", "codex stopped", "codex released"}));
        journal->clear();
    }
    EXPECT_EQ(*journal, (Journal{"cursor stopped", "cursor released"}));
}

}  // namespace
}  // namespace sessalink
